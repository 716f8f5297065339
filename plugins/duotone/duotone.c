/*
 * Duotone: a filter plug-in that maps the camera luma onto a gradient from
 * deep blue shadows to warm highlights. The gradient is a texture of its
 * own, made in initFilter and handed back through getFilterTextures.
 */
#include <GLES2/gl2.h>
#include <stdlib.h>

#include "effects/plugin/tav_filter_plugin.h"

static const char FRAGMENT_SHADER[] =
    "precision mediump float;\n"
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "#define TEXCOORD_PRECISION highp\n"
    "#else\n"
    "#define TEXCOORD_PRECISION mediump\n"
    "#endif\n"
    "uniform lowp sampler2D texSampler;\n"
    "uniform lowp sampler2D duotoneGradient;\n"
    "varying TEXCOORD_PRECISION vec2 v_texcoord;\n"
    "\n"
    "void main() {\n"
    "    vec4 c = texture2D(texSampler, v_texcoord);\n"
    "    TEXCOORD_PRECISION float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));\n"
    "    gl_FragColor = vec4(texture2D(duotoneGradient, vec2(y, 0.5)).rgb, c.a);\n"
    "}\n";

static const unsigned char SHADOW[3] = {20, 40, 90};
static const unsigned char HIGHLIGHT[3] = {255, 200, 120};

typedef struct Duotone {
    FilterObject base; /* first, so the library's pointer is ours */
    GLuint gradient;
    GLint gradientLocation;
} Duotone;

static const char* getFilterName(FilterObject* filter) {
    (void)filter;
    return "duotone";
}

static GLuint getFragmentShader(FilterObject* filter, int32_t kind) {
    (void)filter;
    (void)kind;
    const char* source = FRAGMENT_SHADER;
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &source, NULL);
    glCompileShader(shader);
    return shader;
}

static void initFilter(FilterObject* filter, const FilterInitInfo* info) {
    Duotone* duotone = (Duotone*)filter;
    unsigned char gradient[256 * 4];
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) {
            gradient[i * 4 + c] = (unsigned char)((SHADOW[c] * (255 - i) + HIGHLIGHT[c] * i + 127) / 255);
        }
        gradient[i * 4 + 3] = 255;
    }
    glGenTextures(1, &duotone->gradient);
    glBindTexture(GL_TEXTURE_2D, duotone->gradient);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, gradient);
    duotone->gradientLocation = glGetUniformLocation(info->program, "duotoneGradient");
    /* Bound and named here once, this state comes back before each frame,
     * and the library's warm-up draws the program with it before its first
     * frame: that frame is then as quick as the rest. */
    glUseProgram(info->program);
    glUniform1i(duotone->gradientLocation, 1);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, duotone->gradient);
    glActiveTexture(GL_TEXTURE0);
}

/* What initFilter bound is in place again: nothing to set per frame. */
static void prepareFilterDraw(FilterObject* filter, int32_t width, int32_t height, int32_t reserved) {
    (void)filter;
    (void)width;
    (void)height;
    (void)reserved;
}

static void getFilterTextures(FilterObject* filter, unsigned int** textures, int32_t* count) {
    Duotone* duotone = (Duotone*)filter;
    *textures = &duotone->gradient;
    *count = duotone->gradient != 0 ? 1 : 0;
}

TAV_FILTER_EXPORT FilterObject* Create(void) {
    Duotone* duotone = (Duotone*)calloc(1, sizeof(Duotone));
    if (duotone == NULL) {
        return NULL;
    }
    duotone->base.getFilterName = getFilterName;
    duotone->base.initFilter = initFilter;
    duotone->base.getFragmentShader = getFragmentShader;
    duotone->base.prepareFilterDraw = prepareFilterDraw;
    duotone->base.getFilterTextures = getFilterTextures;
    return &duotone->base;
}

TAV_FILTER_EXPORT void Destroy(FilterObject* filter) {
    free(filter);
}
