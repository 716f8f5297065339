import com.tav.android.app.camera.plugin.TavCameraEffectLib;
import com.tav.host.GlHost;

/**
 * A Java program off the phone: GlHost gives the GL context, the camera
 * texture and the read-back that a camera app's GL thread has, and
 * TavCameraEffectLib draws a frame. With an installed SDK at PREFIX:
 *
 *     javac -cp PREFIX/share/java/tavcameraeffect.jar:PREFIX/share/java/tavcameraeffect-host.jar EffectDemo.java
 *     java -Djava.library.path=PREFIX/lib \
 *         -cp PREFIX/share/java/tavcameraeffect.jar:PREFIX/share/java/tavcameraeffect-host.jar:. EffectDemo [ID]
 *
 * It prints the four pixels of a 4 x 1 frame of the row red, green, blue,
 * white and, for the normal effect (0, the default), checks that they come
 * back unchanged.
 */
public final class EffectDemo {
    public static void main(String[] args) {
        int effect = args.length > 0 ? Integer.parseInt(args[0]) : 0;
        if (!GlHost.makeContextCurrent() || !GlHost.bindTarget(4, 1)) {
            System.err.println("EffectDemo: no OpenGL ES context");
            System.exit(1);
        }
        // One int per texel: red | green << 8 | blue << 16 | alpha << 24.
        int[] row = {0xff0000ff, 0xff00ff00, 0xffff0000, 0xffffffff};
        int camera = GlHost.createTexture(4, 1, row);  // a GL_TEXTURE_2D

        TavCameraEffectLib lib = new TavCameraEffectLib();
        lib.init(false);
        lib.initExternalEffectResources(1);
        lib.initExternalEffects(0, "com.kelvora.android.provider.filterprovider.libginkgo.so",
                "com.kelvora.android.provider.filterprovider");
        lib.setCurrentEffect(effect);
        lib.setSize(4, 1);
        // (0, 0)-(4, 1) onto clip space, column-major. The library's corners
        // are (x1, y0), (x0, y0), (x0, y1), (x1, y1): these texture
        // coordinates, in that order, show the image upright.
        float[] matrix = {0.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
        float[] rect = {0, 0, 4, 1};
        float[] texCoords = {1, 0, 0, 0, 0, 1, 1, 1};
        lib.drawTexture(matrix, camera, rect, texCoords, 0f);
        int[] pixels = GlHost.readPixels();
        lib.deinit();
        GlHost.deleteTexture(camera);
        GlHost.releaseContext();

        StringBuilder line = new StringBuilder("effect " + effect + ":");
        for (int pixel : pixels) {
            line.append(String.format(" %d,%d,%d", pixel & 0xff, (pixel >> 8) & 0xff, (pixel >> 16) & 0xff));
        }
        System.out.println(line);
        if (effect == 0 && !java.util.Arrays.equals(pixels, row)) {
            System.err.println("EffectDemo: the normal effect changed the picture");
            System.exit(1);
        }
    }
}
