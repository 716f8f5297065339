import com.tav.android.app.camera.plugin.TavCameraEffectLib;
import com.tav.host.GlHost;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The library in a real JVM, driven through its Java class on one GL thread
 * as the camera app drives it. Prints "N passed, N failed"; exits non-zero
 * on any failure.
 */
public final class TavCameraEffectLibTest {
    private static final String PROVIDER = "com.kelvora.android.provider.filterprovider";
    private static final String[] BUILT_IN = {"aster", "birch", "cedar", "dahlia", "elmwood", "fernleaf", "ginkgo", "hazel"};
    private static final float[] TEX_COORDS = {1, 0, 0, 0, 0, 1, 1, 1};
    private static final int SIZE = 8;

    private static final TavCameraEffectLib lib = new TavCameraEffectLib();
    private static int passed;
    private static final List<String> failures = new ArrayList<>();

    interface Case {
        void run() throws Exception;
    }

    static void check(boolean condition, String what) {
        if (!condition) throw new AssertionError(what);
    }

    static void test(String name, Case body) {
        GlHost.takeLog();
        try {
            body.run();
            ++passed;
        } catch (Throwable failure) {
            failures.add(name + ": " + failure);
        } finally {
            lib.deinit();
            GlHost.takeLog();
        }
    }

    static int rgba(int r, int g, int b, int a) {
        return r | g << 8 | b << 16 | a << 24;
    }

    static int channel(int pixel, int c) {
        return (pixel >>> (8 * c)) & 0xff;
    }

    static void checkPixel(int pixel, int r, int g, int b, int a, int tolerance, String what) {
        int[] want = {r, g, b, a};
        for (int c = 0; c < 4; ++c) {
            if (Math.abs(channel(pixel, c) - want[c]) > tolerance) {
                throw new AssertionError(what + ": pixel " + Arrays.toString(new int[] {channel(pixel, 0),
                        channel(pixel, 1), channel(pixel, 2), channel(pixel, 3)}) + ", expected " + Arrays.toString(want));
            }
        }
    }

    static float[] ortho(float width, float height) {
        return new float[] {2 / width, 0, 0, 0, 0, 2 / height, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
    }

    static int[] flat(int width, int height, int pixel) {
        int[] texels = new int[width * height];
        Arrays.fill(texels, pixel);
        return texels;
    }

    /** One frame of effect over a SIZE x SIZE target from a flat camera image. */
    static int[] frame(int effect, int[] camera, int cameraWidth, int cameraHeight, int width, int height) {
        int texture = GlHost.createTexture(cameraWidth, cameraHeight, camera);
        check(GlHost.bindTarget(width, height), "render target");
        lib.setCurrentEffect(effect);
        lib.setSize(width, height);
        lib.drawTexture(ortho(width, height), texture, new float[] {0, 0, width, height}, TEX_COORDS, 0);
        int[] pixels = GlHost.readPixels();
        GlHost.deleteTexture(texture);
        return pixels;
    }

    static int[] flatFrame(int effect, int pixel) {
        return frame(effect, flat(2, 2, pixel), 2, 2, SIZE, SIZE);
    }

    static int count(String[] log, String line) {
        int n = 0;
        for (String entry : log) n += entry.endsWith(": " + line) ? 1 : 0;
        return n;
    }

    static boolean anyStartsWith(String[] log, String prefix) {
        for (String entry : log) if (entry.contains(": " + prefix)) return true;
        return false;
    }

    static String builtInName(int row) {
        return PROVIDER + ".lib" + BUILT_IN[row] + ".so";
    }

    static void installPlugin() throws IOException {
        install("duotone.so", "libduotone.so");
    }

    static void install(String built, String name) throws IOException {
        Path directory = Paths.get(System.getProperty("tav.deviceRoot"), "data/DownFilters/Lib");
        Files.createDirectories(directory);
        Path target = directory.resolve(name);
        Files.deleteIfExists(target);
        Files.copy(Paths.get(System.getProperty("tav.pluginDir"), built), target, StandardCopyOption.REPLACE_EXISTING);
        Files.setPosixFilePermissions(target, PosixFilePermissions.fromString("rwxr-xr-x"));
    }

    /** The camera app's start: internal effects, nine slots (eight built-in, one plug-in), overlays. */
    static void start() {
        check(lib.init(false) == 1, "init returns 1");
        lib.initExternalEffectResources(9);
        for (int row = 0; row < 8; ++row) lib.initExternalEffects(row, builtInName(row), PROVIDER);
        lib.initExternalEffects(8, "libduotone.so", "org.example.filters");
        lib.addTexture(5, 0, 4, 4, flat(4, 4, rgba(255, 255, 255, 255)));
        lib.addTexture(11, 0, 4, 4, flat(4, 4, rgba(255, 0, 0, 255)));
        lib.addTexture(14, 0, 4, 4, flat(4, 4, rgba(100, 150, 200, 255)));
    }

    public static void main(String[] args) throws Exception {
        check(GlHost.makeContextCurrent(), "an OpenGL ES context");
        GlHost.captureLog();
        installPlugin();

        test("WholeLifecycleTwice", () -> {
            for (int round = 0; round < 2; ++round) {
                start();
                int[] camera = new int[SIZE * SIZE];
                for (int i = 0; i < camera.length; ++i) camera[i] = rgba(i * 4, 255 - i * 3, i * 2, 255 - i);
                int[] normal = frame(0, camera, SIZE, SIZE, SIZE, SIZE);
                check(Arrays.equals(normal, camera), "normal gives the camera image back");
                checkPixel(flatFrame(1, rgba(255, 255, 255, 255))[0], 255, 255, 239, 255, 2, "sepia white");
                checkPixel(flatFrame(5, rgba(0, 0, 0, 255))[0], 64, 64, 64, 255, 2, "old-time photo, white overlay");
                checkPixel(flatFrame(14, rgba(0, 0, 0, 255))[0], 30, 45, 60, 255, 2, "sandstone grain");
                checkPixel(flatFrame(8007, rgba(0, 0, 0, 255))[0], 4, 10, 46, 255, 2, "hazel on black");
                checkPixel(flatFrame(8008, rgba(0, 0, 0, 255))[0], 20, 40, 90, 255, 1, "duotone shadow");
                lib.deinit();
            }
        });

        test("ContextLostAndRemadeWithoutDeinit", () -> {
            start();
            int[] effects = {0, 1, 5, 11, 14, 17, 8003, 8008};
            int[][] reference = new int[effects.length][];
            for (int i = 0; i < effects.length; ++i) reference[i] = flatFrame(effects[i], rgba(90, 160, 30, 255));
            GlHost.releaseContext();  // paused: the context is gone, no deinit
            check(GlHost.makeContextCurrent(), "a new context");
            int[] app = new int[12];
            for (int i = 0; i < app.length; ++i) app[i] = GlHost.createTexture(1, 1, new int[] {rgba(i * 20, 7, 200 - i, 255)});
            GlHost.takeLog();
            start();  // resumed: everything handed in again
            String[] log = GlHost.takeLog();
            int dropped = 0;
            for (String line : log) dropped += line.contains("they are dropped") ? 1 : 0;
            check(dropped == 3, "one line per family: " + Arrays.toString(log));
            for (int texture : app) check(GlHost.isTexture(texture), "app texture " + texture + " survives");
            for (int i = 0; i < effects.length; ++i) {
                check(Arrays.equals(flatFrame(effects[i], rgba(90, 160, 30, 255)), reference[i]),
                        "effect " + effects[i] + " draws as before");
            }
            for (int i = 0; i < app.length; ++i) {
                GlHost.bindTarget(1, 1);
                lib.setCurrentEffect(0);
                lib.drawTexture(ortho(1, 1), app[i], new float[] {0, 0, 1, 1}, TEX_COORDS, 0);
                checkPixel(GlHost.readPixels()[0], i * 20, 7, 200 - i, 255, 0, "app texture " + app[i] + " draws itself");
            }
            lib.deinit();
            for (int texture : app) check(GlHost.isTexture(texture), "app texture " + texture + " survives deinit");
            for (int texture : app) GlHost.deleteTexture(texture);
        });

        test("APluginsOwnLibraryBesideItLoadsWithIt", () -> {
            install("probe_beside.so", "libbeside.so");
            install("libtavbeside.so", "libtavbeside.so");  // found through its run path $ORIGIN
            lib.init(true);
            lib.initExternalEffectResources(1);
            lib.initExternalEffects(0, "libbeside.so", "org.example.filters");
            checkPixel(flatFrame(8000, rgba(0, 0, 0, 255))[0], 64, 128, 191, 255, 2, "the shader of the library beside it");
            lib.deinit();
        });

        test("InitReturnsOneInBothModes", () -> {
            check(lib.init(true) == 1, "downloadable");
            lib.deinit();
            check(lib.init(false) == 1, "full");
        });

        test("BuiltInNamesLoadNothingOtherNamesLoadThePlugin", () -> {
            start();
            String[] log = GlHost.takeLog();
            check(count(log, "mFilterObjHandle is loaded (duotone)") == 1, "the plug-in loads: " + Arrays.toString(log));
            check(!anyStartsWith(log, "Filter "), "no built-in name goes to disk: " + Arrays.toString(log));
        });

        test("OverlayOf640x480ArrivesExactly", () -> {
            lib.init(false);
            int[] grain = new int[640 * 480];
            for (int i = 0; i < grain.length; ++i) grain[i] = rgba((i * 7) & 0xff, (i / 640) & 0xff, (i * 13) & 0xff, 255);
            lib.addTexture(14, 0, 640, 480, grain);
            // Sandstone on black shows 0.3 x the grain, texel for texel.
            int[] out = frame(14, flat(1, 1, rgba(0, 0, 0, 255)), 1, 1, 640, 480);
            for (int i = 0; i < out.length; i += 997) {
                for (int c = 0; c < 3; ++c) {
                    int want = Math.round(0.3f * channel(grain[i], c));
                    check(Math.abs(channel(out[i], c) - want) <= 1, "texel " + i + " channel " + c);
                }
            }
        });

        // The app reuses its arrays from frame to frame: each call draws what they hold then.
        test("DrawTextureReadsTheArraysAtEachCall", () -> {
            lib.init(false);
            check(GlHost.bindTarget(SIZE, SIZE), "render target");
            lib.setCurrentEffect(0);
            lib.setSize(SIZE, SIZE);
            float[] matrix = ortho(SIZE, SIZE);
            float[] rect = {0, 0, SIZE / 2f, SIZE};
            int red = GlHost.createTexture(1, 1, new int[] {rgba(255, 0, 0, 255)});
            int green = GlHost.createTexture(1, 1, new int[] {rgba(0, 255, 0, 255)});
            lib.drawTexture(matrix, red, rect, TEX_COORDS, 0);
            rect[0] = SIZE / 2f;
            rect[2] = SIZE;
            lib.drawTexture(matrix, green, rect, TEX_COORDS, 0);
            int[] pixels = GlHost.readPixels();
            GlHost.deleteTexture(red);
            GlHost.deleteTexture(green);
            checkPixel(pixels[0], 255, 0, 0, 255, 0, "left half, from the first call");
            checkPixel(pixels[SIZE - 1], 0, 255, 0, 255, 0, "right half, from the second call");
        });

        test("DeinitTwiceFreesOnce", () -> {
            start();
            lib.deinit();
            GlHost.takeLog();
            lib.deinit();
            String[] log = GlHost.takeLog();
            check(count(log, "cancel deInit(), ExternalEffect is not initialized") == 1, Arrays.toString(log));
        });

        test("BadInputIsLoggedAndChangesNothing", () -> {
            start();
            GlHost.takeLog();
            GlHost.bindTarget(SIZE, SIZE);
            int texture = GlHost.createTexture(1, 1, new int[] {rgba(255, 255, 255, 255)});
            lib.setCurrentEffect(0);
            float[] matrix = ortho(SIZE, SIZE);
            float[] rect = {0, 0, SIZE, SIZE};
            Object[][] draws = {
                {null, rect, TEX_COORDS}, {matrix, null, TEX_COORDS}, {matrix, rect, null},
                {new float[15], rect, TEX_COORDS}, {matrix, new float[3], TEX_COORDS}, {matrix, rect, new float[7]},
            };
            for (Object[] draw : draws) {
                lib.drawTexture((float[]) draw[0], texture, (float[]) draw[1], (float[]) draw[2], 0);
            }
            int[] untouched = GlHost.readPixels();
            check(untouched[0] == 0, "nothing drawn");
            int[][] textures = {null, new int[0], new int[15]};
            lib.addTexture(11, 0, 4, 4, textures[0]);
            lib.addTexture(11, 0, 0, 4, new int[16]);
            lib.addTexture(11, 0, 4, -1, new int[16]);
            lib.addTexture(11, 0, 4, 4, textures[2]);
            lib.addTexture(11, 0, 65536, 65536, textures[1]);  // the product overflows 32 bits
            lib.initExternalEffects(-1, builtInName(0), PROVIDER);
            lib.initExternalEffects(9, builtInName(0), PROVIDER);
            lib.initExternalEffects(0, null, PROVIDER);
            lib.initExternalEffects(0, builtInName(0), null);
            String[] log = GlHost.takeLog();
            int errors = 0;
            for (String line : log) errors += line.startsWith("6 ") ? 1 : 0;
            check(errors == 6 + 5 + 4, "one line each: " + Arrays.toString(log));
            GlHost.deleteTexture(texture);
            lib.deinit();
            lib.initExternalEffects(0, builtInName(0), PROVIDER);  // before initExternalEffectResources
            check(GlHost.takeLog().length >= 1, "logged");
        });

        test("SecondResourcesWithoutDeinitReleasesTheFirst", () -> {
            start();
            lib.initExternalEffectResources(2);
            String[] log = GlHost.takeLog();
            check(count(log, "release built-in external effect") == 1, Arrays.toString(log));
            check(count(log, "free mFilterObjHandle and mFilterLibHandle") == 1, Arrays.toString(log));
        });

        // An encoder context sharing the preview's, on its own thread, draws
        // every effect in turn with the preview, as apps record.
        test("SharedContextOnAnotherThreadDrawsEveryEffectInTurn", () -> {
            start();
            int[] camera = new int[4];
            for (int i = 0; i < 4; ++i) camera[i] = rgba(40 + 50 * i, 200 - 40 * i, 90 + 30 * i, 255);
            int[] effects = {0, 1, 4, 5, 7, 9, 10, 11, 12, 14, 15, 16, 17, 22, 8000, 8003, 8007, 8008};
            List<int[]> reference = new ArrayList<>();
            for (int effect : effects) reference.add(frame(effect, camera, 2, 2, SIZE, SIZE));
            java.util.concurrent.Semaphore encoderTurn = new java.util.concurrent.Semaphore(0);
            java.util.concurrent.Semaphore previewTurn = new java.util.concurrent.Semaphore(0);
            List<String> encoderFailures = java.util.Collections.synchronizedList(new ArrayList<>());
            Thread encoder = new Thread(() -> {
                try {
                    for (int i = 0; i < effects.length; ++i) {
                        encoderTurn.acquire();
                        if (i == 0 && !GlHost.makeSharedContextCurrent()) encoderFailures.add("no shared context");
                        if (!Arrays.equals(frame(effects[i], camera, 2, 2, SIZE, SIZE), reference.get(i))) {
                            encoderFailures.add("effect " + effects[i]);
                        }
                        previewTurn.release();
                    }
                    GlHost.releaseSharedContext();
                } catch (InterruptedException stopped) {
                    encoderFailures.add("interrupted");
                }
            });
            encoder.start();
            for (int i = 0; i < effects.length; ++i) {
                check(Arrays.equals(frame(effects[i], camera, 2, 2, SIZE, SIZE), reference.get(i)),
                        "preview effect " + effects[i]);
                encoderTurn.release();
                previewTurn.acquire();
            }
            encoder.join();
            check(encoderFailures.isEmpty(), "in the shared context: " + encoderFailures);
        });

        // A resume that calls init alone gets every effect back.
        test("InitAloneAfterAPauseBringsEveryEffectBack", () -> {
            start();
            int[] camera = {rgba(200, 120, 40, 255), rgba(30, 60, 90, 255), rgba(250, 250, 10, 255), rgba(5, 5, 5, 255)};
            int[] effects = {0, 1, 5, 11, 14, 8000, 8006, 8008};
            List<int[]> reference = new ArrayList<>();
            for (int effect : effects) reference.add(frame(effect, camera, 2, 2, SIZE, SIZE));
            GlHost.releaseContext();
            check(GlHost.makeContextCurrent(), "a new context");
            check(lib.init(false) == 1, "init returns 1");
            for (int i = 0; i < effects.length; ++i) {
                check(Arrays.equals(frame(effects[i], camera, 2, 2, SIZE, SIZE), reference.get(i)),
                        "effect " + effects[i] + " after init alone");
            }
        });

        test("CameraOpenLeavesTheAppsStateAsItWas", () -> {
            check(GlHost.bindTarget(SIZE, SIZE), "render target");
            String before = GlHost.stateSnapshot();
            List<Runnable> calls = List.of(
                    () -> lib.init(false),
                    () -> lib.initExternalEffectResources(9),
                    () -> lib.initExternalEffects(0, builtInName(0), PROVIDER),
                    () -> lib.initExternalEffects(8, "libduotone.so", "org.example.filters"),
                    () -> lib.addTexture(5, 0, 4, 4, flat(4, 4, rgba(255, 255, 255, 255))),
                    () -> lib.addTexture(11, 0, 4, 4, flat(4, 4, rgba(255, 0, 0, 255))),
                    () -> lib.addTexture(14, 0, 4, 4, flat(4, 4, rgba(100, 150, 200, 255))));
            for (int i = 0; i < calls.size(); ++i) {
                calls.get(i).run();
                check(GlHost.stateSnapshot().equals(before), "call " + i + " changed the GL state");
            }
        });

        // A preview draws into its window surface: frames that warm programs
        // ahead show exactly what the frame draws, and leave the GL state as a
        // frame with nothing left to warm does.
        test("WarmUpIsUnseenInAWindowSurface", () -> {
            check(GlHost.bindWindowSurface(SIZE, SIZE), "window surface");
            int[] camera = new int[SIZE * SIZE];
            for (int i = 0; i < camera.length; ++i) camera[i] = rgba(i * 3 % 256, i * 7 % 256, 255 - i, 255);
            int texture = GlHost.createTexture(SIZE, SIZE, camera);
            start();
            lib.setCurrentEffect(0);
            lib.setSize(SIZE, SIZE);
            List<String> states = new ArrayList<>();
            for (int frame = 0; frame < 30; ++frame) {
                lib.drawTexture(ortho(SIZE, SIZE), texture, new float[] {0, 0, SIZE, SIZE}, TEX_COORDS, 0);
                check(Arrays.equals(GlHost.readPixels(), camera), "frame " + frame + " is not the camera image");
                states.add(GlHost.stateSnapshot());
            }
            for (int frame = 1; frame < 30; ++frame) {
                check(states.get(frame).equals(states.get(29)), "frame " + frame + " left other GL state");
            }
            GlHost.deleteTexture(texture);
        });

        // Only where the JVM itself allocates nothing on this thread: the JIT's
        // compile requests would count otherwise (see CMakeLists.txt).
        if (Boolean.getBoolean("tav.countAllocations")) test("DrawTextureAllocatesNothing", () -> {
            start();
            int texture = GlHost.createTexture(1, 1, new int[] {rgba(10, 20, 30, 255)});
            GlHost.bindTarget(SIZE, SIZE);
            float[] matrix = ortho(SIZE, SIZE);
            float[] rect = {0, 0, SIZE, SIZE};
            lib.setSize(SIZE, SIZE);
            // Binds both natives before anything is counted (binding looks symbols up).
            GlHost.startAllocationCount();
            GlHost.stopAllocationCount();
            for (int effect : new int[] {0, 4, 11, 17, 8003, 8008}) {
                lib.setCurrentEffect(effect);
                lib.drawTexture(matrix, texture, rect, TEX_COORDS, 0);
                GlHost.startAllocationCount();
                for (int i = 0; i < 200; ++i) lib.drawTexture(matrix, texture, rect, TEX_COORDS, 0);
                long allocations = GlHost.stopAllocationCount();
                check(allocations != -1, "the allocation counter is preloaded");
                check(allocations == 0, allocations + " allocations in 200 frames of effect " + effect);
            }
            GlHost.deleteTexture(texture);
        });

        GlHost.releaseContext();
        for (String failure : failures) System.out.println("FAILED " + failure);
        System.out.println("jvm: " + passed + " passed, " + failures.size() + " failed");
        System.exit(failures.isEmpty() ? 0 : 1);
    }
}
