package com.tav.android.app.camera.plugin;

/**
 * The camera effect library. init, initExternalEffectResources,
 * initExternalEffects, addTexture, drawTexture and deinit must be called on a
 * thread that holds an OpenGL ES context, one call at a time: init once the
 * context exists, initExternalEffectResources and initExternalEffects for the
 * external slots, addTexture for the overlays, then drawTexture per frame;
 * deinit last. setCurrentEffect and setSize may be called from any thread
 * (the UI thread too) while frames are drawn; a change lands at the next
 * frame. Frames may also be drawn in a second context that shares the first
 * (an encoder's, on its own thread, taking turns with the preview). After the
 * context is lost, init alone in the new one brings every effect back.
 */
public class TavCameraEffectLib {
    static {
        System.loadLibrary("tavcameraeffect");
    }

    /** Builds the internal effects; only the normal effect when downloadable. Returns 1. */
    public native int init(boolean downloadable);

    /** Prepares count external slots, selected as effect ids 8000 to 7999 + count. */
    public native void initExternalEffectResources(int count);

    /** Fills a slot with a built-in filter or a plug-in library from the device. */
    public native void initExternalEffects(int slot, String libraryName, String packageName);

    /** Releases every effect, texture and plug-in. */
    public native void deinit();

    /** Hands in an overlay (types 5, 11 and 14): width x height RGBA texels, one int each. */
    public native void addTexture(int type, int unused, int width, int height, int[] pixels);

    /** Selects the effect of the next frames; any thread. */
    public native void setCurrentEffect(int effectId);

    /**
     * Draws one frame: the camera texture over rect (x0, y0, x1, y1) through the
     * current effect, with a column-major 4 x 4 matrix and four (s, t) pairs.
     */
    public native void drawTexture(float[] mvpMatrix, int textureId, float[] rect, float[] texCoords, float extra);

    /** The preview size the effects see; any thread. */
    public native void setSize(float width, float height);
}
