// Every shader the library compiles (internal effects, the built-in filter
// program, the shared vertex shader, and an example plug-in's) validates as
// OpenGL ES Shading Language 1.00 under the limits every ES 2.0 device
// meets: only constant indices and only simple counted loops.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "effects/plugin/plugin_effect.h"
#include "jni/effect_library.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"
#include "tests/support/plugin_fixture.h"

namespace {

std::string run(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    *status = pclose(pipe);
    return output;
}

// glslangValidator's own limits, with the ES 2.0 minimums where it is generous.
std::string writeStrictConfig(const std::string& directory) {
    int status = 0;
    std::istringstream defaults(run("glslangValidator -c", &status));
    const std::set<std::string> minimums = {
        "nonInductiveForLoops",         "whileLoops",              "doWhileLoops",
        "generalUniformIndexing",       "generalAttributeMatrixVectorIndexing",
        "generalVaryingIndexing",       "generalSamplerIndexing",  "generalVariableIndexing",
        "generalConstantMatrixVectorIndexing",
    };
    std::string path = directory + "/es2-strict.conf";
    std::ofstream config(path);
    std::string line;
    while (std::getline(defaults, line)) {
        std::string name = line.substr(0, line.find(' '));
        config << (minimums.count(name) != 0 ? name + " 0" : line) << "\n";
    }
    return path;
}

class ShaderValidationTest : public GlTest {};

TEST_F(ShaderValidationTest, EveryShaderIsStrictEssl100) {
    plugins::resetDeviceTree();
    plugins::install("duotone", DOWNLOAD_LIBRARY_DIRECTORY, "libduotone.so");
    gltrace::start();
    initEffectLibrary(false);
    initExternalEffectResources(2);
    initExternalEffects(0, "com.kelvora.android.provider.filterprovider.libaster.so",
                        "com.kelvora.android.provider.filterprovider");
    initExternalEffects(1, "libduotone.so", "org.example.filters");
    Image overlay = flatImage(2, 2, {1, 1, 1, 1});
    addOverlayImage(5, overlay);
    gltrace::stop();

    std::set<std::string> distinct;
    char directory[] = "/tmp/tav-shaders-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string config = writeStrictConfig(directory);
    int index = 0;
    for (const auto& source : gltrace::shaderSources()) {
        if (!distinct.insert(source.text).second) continue;
        std::string path = std::string(directory) + "/shader" + std::to_string(index++) +
                           (source.type == GL_VERTEX_SHADER ? ".vert" : ".frag");
        std::ofstream(path) << source.text;
        int status = 0;
        std::string output = run("glslangValidator " + config + " " + path, &status);
        EXPECT_EQ(status, 0) << path << "\n" << source.text << "\n" << output;
    }
    // 14 internal fragment shaders, the built-in one, the plug-in's, one vertex shader.
    EXPECT_EQ(distinct.size(), 17u);

    // The strict limits bite: a uniform array read with a varying index fails.
    std::string bad = std::string(directory) + "/indexing.frag";
    std::ofstream(bad) << "precision mediump float;\nuniform float w[5];\nvarying vec2 v_texcoord;\n"
                          "void main() { gl_FragColor = vec4(w[int(v_texcoord.x * 4.0)]); }\n";
    int status = 0;
    run("glslangValidator " + config + " " + bad, &status);
    EXPECT_NE(status, 0);
    int removed = system((std::string("rm -rf ") + directory).c_str());
    (void)removed;
}

}  // namespace
