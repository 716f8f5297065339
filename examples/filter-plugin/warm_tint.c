/* Warm tint: a filter plug-in that lifts red and lowers blue a little. */
#include <GLES2/gl2.h>
#include <stdlib.h>

#include <tavcameraeffect/tav_filter_plugin.h>

/* Red becomes r * 1.1 + 0.04, capped at 1: 0.5 gives 0.59, and 0.9 gives 1.03, so 1.0. Blue is
   scaled by 0.85; green and alpha pass through. */
static const char FRAGMENT_SHADER[] =
    "precision mediump float;\n"
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "varying highp vec2 v_texcoord;\n"
    "#else\n"
    "varying mediump vec2 v_texcoord;\n"
    "#endif\n"
    "uniform lowp sampler2D texSampler;\n"
    "void main() {\n"
    "    vec4 c = texture2D(texSampler, v_texcoord);\n"
    "    gl_FragColor = vec4(min(c.r * 1.1 + 0.04, 1.0), c.g, c.b * 0.85, c.a);\n"
    "}\n";

static const char* getFilterName(FilterObject* filter) {
    (void)filter;
    return "warm tint";
}

/* Nothing to set: a sampler uniform is 0 after linking, so texSampler already reads unit 0, where
   the camera image is bound. */
static void initFilter(FilterObject* filter, const FilterInitInfo* info) {
    (void)filter;
    (void)info;
}

static unsigned int getFragmentShader(FilterObject* filter, int32_t kind) {
    (void)filter;
    (void)kind;
    const char* source = FRAGMENT_SHADER;
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    /* The null length array makes GL read the source up to its terminating zero. */
    glShaderSource(shader, 1, &source, NULL);
    glCompileShader(shader);
    return shader;
}

static void prepareFilterDraw(FilterObject* filter, int32_t width, int32_t height, int32_t reserved) {
    (void)filter;
    (void)width;
    (void)height;
    (void)reserved;
}

static void getFilterTextures(FilterObject* filter, unsigned int** textures, int32_t* count) {
    (void)filter;
    *textures = NULL;
    *count = 0;
}

TAV_FILTER_EXPORT FilterObject* Create(void) {
    /* Zeroed memory leaves the words this filter does not fill, such as reserved0, null. */
    FilterObject* filter = (FilterObject*)calloc(1, sizeof(FilterObject));
    if (filter == NULL) return NULL;
    filter->getFilterName = getFilterName;
    filter->initFilter = initFilter;
    filter->getFragmentShader = getFragmentShader;
    filter->prepareFilterDraw = prepareFilterDraw;
    filter->getFilterTextures = getFilterTextures;
    return filter;
}

TAV_FILTER_EXPORT void Destroy(FilterObject* filter) {
    /* Pairs with the calloc in Create; the filter has no GL objects of its own to delete. */
    free(filter);
}
