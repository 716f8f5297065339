package com.tav.android.app.camera.plugin;

/**
 * The camera effect library. Every method must be called on the thread that
 * holds the OpenGL ES context, one call at a time: init once the context
 * exists, initExternalEffectResources and initExternalEffects for the
 * external slots, addTexture for the overlays, then per frame
 * setCurrentEffect, setSize and drawTexture; deinit last.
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

    public native void setCurrentEffect(int effectId);

    /**
     * Draws one frame: the camera texture over rect (x0, y0, x1, y1) through the
     * current effect, with a column-major 4 x 4 matrix and four (s, t) pairs.
     */
    public native void drawTexture(float[] mvpMatrix, int textureId, float[] rect, float[] texCoords, float extra);

    public native void setSize(float width, float height);
}
