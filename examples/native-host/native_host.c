/* A native host of libtavcameraeffect: an OpenGL ES 2 context of its own
 * (EGL, no window), a camera image as a GL_TEXTURE_2D, frames drawn through
 * the C interface and read back. Run it as
 *     native_host [EFFECT_ID]
 * It prints the four pixels of a 4 x 1 frame of the row red, green, blue,
 * white and, for the normal effect (0, the default), checks that they come
 * back unchanged. */
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tavcameraeffect/tav_camera_effect.h>

static int makeContext(void) {
    PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay =
        (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    EGLDisplay display = getPlatformDisplay != NULL
                             ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, NULL)
                             : eglGetDisplay(EGL_DEFAULT_DISPLAY);
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                       EGL_NONE};
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 4, EGL_HEIGHT, 1, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, NULL, NULL) ||
        !eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1 || !eglBindAPI(EGL_OPENGL_ES_API)) {
        return 0;
    }
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
    return context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE && eglMakeCurrent(display, surface, surface, context);
}

int main(int argc, char** argv) {
    const int effect = argc > 1 ? atoi(argv[1]) : 0;
    if (!makeContext()) {
        fprintf(stderr, "native_host: no OpenGL ES 2 context\n");
        return 1;
    }
    const unsigned char row[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    GLuint camera = 0;
    glGenTextures(1, &camera);
    glBindTexture(GL_TEXTURE_2D, camera);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, row);

    tavInit(0);
    tavInitExternalEffectResources(1);
    tavInitExternalEffects(0, "com.kelvora.android.provider.filterprovider.libginkgo.so",
                           "com.kelvora.android.provider.filterprovider");
    tavSetCurrentEffect(effect);
    tavSetSize(4, 1);
    /* (0, 0)-(4, 1) onto clip space; the corners (x1, y0), (x0, y0), (x0, y1),
     * (x1, y1) with the texture coordinates that show the image upright. */
    const float matrix[16] = {2.0f / 4, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
    const float rect[4] = {0, 0, 4, 1};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    glViewport(0, 0, 4, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    tavDrawTexture(matrix, (int32_t)camera, rect, texCoords, 0);
    unsigned char pixels[16];
    glReadPixels(0, 0, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    tavDeinit();
    glDeleteTextures(1, &camera);

    printf("effect %d:", effect);
    for (int i = 0; i < 4; ++i) printf(" %d,%d,%d", pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2]);
    printf("\n");
    if (effect == 0 && memcmp(pixels, row, sizeof row) != 0) {
        fprintf(stderr, "native_host: the normal effect changed the picture\n");
        return 1;
    }
    return 0;
}
