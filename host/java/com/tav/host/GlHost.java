package com.tav.host;

/**
 * What the camera app's GL thread has on a phone, for Java programs on a
 * Linux host: an OpenGL ES context current on the calling thread, camera
 * textures, an offscreen target to read back, and the library's log lines.
 */
public final class GlHost {
    static {
        System.loadLibrary("tavglhost");
    }

    private GlHost() {}

    /** Creates (once) an OpenGL ES context and makes it current on this thread. */
    public static native boolean makeContextCurrent();

    /**
     * Destroys the context, as a camera app's GL view does on pause; the next
     * makeContextCurrent makes a new one, with names of its own.
     */
    public static native void releaseContext();

    /**
     * Creates (once per thread) a context that shares the objects of the one
     * makeContextCurrent made, as a camera app's encoder context shares the
     * preview's, and makes it current on the calling thread. Targets are per
     * thread.
     */
    public static native boolean makeSharedContextCurrent();

    /** Destroys the calling thread's shared context. */
    public static native void releaseSharedContext();

    /** Whether texture names a texture of the current context. */
    public static native boolean isTexture(int texture);

    /**
     * A camera texture: RGBA, linear filtering, edges clamped, row 0 at t = 0.
     * Each int holds one texel as red | green << 8 | blue << 16 | alpha << 24.
     */
    public static native int createTexture(int width, int height, int[] texels);

    public static native void deleteTexture(int texture);

    /** Draws from now on into a new width x height RGBA target. */
    public static native boolean bindTarget(int width, int height);

    /**
     * Draws from now on into the default framebuffer of a width x height
     * window-like surface (an EGL pbuffer), as a preview draws into its view.
     */
    public static native boolean bindWindowSurface(int width, int height);

    /**
     * Every piece of GL state the library could touch, one "name=value" line
     * each: texture units, vertex attributes, buffers, framebuffers, viewport,
     * scissor, capabilities, masks, pixel store, active unit and program.
     */
    public static native String stateSnapshot();

    /** The bound target, row 0 first, one int per pixel as in createTexture. */
    public static native int[] readPixels();

    /** Collects the library's log lines from now on instead of printing them. */
    public static native void captureLog();

    /** The lines collected since the last call, each "priority tag: text". */
    public static native String[] takeLog();

    /** Counts heap allocations on this thread outside GL (needs the counter preloaded). */
    public static native void startAllocationCount();

    /** Allocations since startAllocationCount, or -1 when no counter is preloaded. */
    public static native long stopAllocationCount();
}
