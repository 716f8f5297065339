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
#include <vector>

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

// The texture lookups of glslangValidator's AST (-i) whose coordinate is
// not highp: each names its line. Constant coordinates have no precision.
std::vector<std::string> lookupsNotAtHighp(const std::string& ast) {
    std::vector<std::string> lines;
    std::istringstream in(ast);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    auto indent = [](const std::string& line) {
        size_t prefix = line.find(' ');
        size_t text = line.find_first_not_of(' ', prefix);
        return prefix == std::string::npos || text == std::string::npos ? std::string::npos : text - prefix;
    };
    std::vector<std::string> found;
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t depth = indent(lines[i]);
        if (depth == std::string::npos || lines[i].compare(lines[i].find(' ') + depth, 10, "texture ( ") != 0) {
            continue;
        }
        int child = 0;
        for (size_t j = i + 1; j < lines.size() && indent(lines[j]) != std::string::npos && indent(lines[j]) > depth;
             ++j) {
            if (indent(lines[j]) != depth + 2 || ++child != 2) continue;
            const std::string coordinate = lines[j].substr(lines[j].find(' ') + depth + 2);
            bool constant = coordinate.compare(0, 9, "Constant:") == 0;
            size_t open = coordinate.find('(');
            bool highp = open != std::string::npos && coordinate.find(" highp ", open) != std::string::npos;
            if (!constant && !highp) found.push_back(lines[i].substr(0, lines[i].find(' ')) + ": " + coordinate);
            break;
        }
    }
    return found;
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
        // Context sentinels are never compiled.
        if (source.text.rfind("// libtavcameraeffect names", 0) == 0) continue;
        if (!distinct.insert(source.text).second) continue;
        std::string path = std::string(directory) + "/shader" + std::to_string(index++) +
                           (source.type == GL_VERTEX_SHADER ? ".vert" : ".frag");
        std::ofstream(path) << source.text;
        int status = 0;
        std::string output = run("glslangValidator " + config + " " + path, &status);
        EXPECT_EQ(status, 0) << path << "\n" << source.text << "\n" << output;
        if (source.type == GL_FRAGMENT_SHADER) {
            // glslangValidator defines GL_FRAGMENT_PRECISION_HIGH, as phones with highp do.
            std::string ast = run("glslangValidator -i " + path, &status);
            std::vector<std::string> mediump = lookupsNotAtHighp(ast);
            std::string all;
            for (const std::string& lookup : mediump) all += "  " + lookup + "\n";
            EXPECT_TRUE(mediump.empty()) << path << ": texture positions below highp:\n" << all << source.text;
            EXPECT_NE(ast.find("texture ( "), std::string::npos) << path << ": no texture lookup seen";
        }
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
    // The precision check bites: a position computed at mediump is found.
    std::string quantised = std::string(directory) + "/quantised.frag";
    std::ofstream(quantised) << "precision mediump float;\nuniform lowp sampler2D s;\nvarying highp vec2 v;\n"
                                "void main() {\n    vec2 p = v + vec2(0.002, 0.0);\n"
                                "    gl_FragColor = texture2D(s, p) + texture2D(s, v) + texture2D(s, vec2(0.5));\n}\n";
    std::vector<std::string> found = lookupsNotAtHighp(run("glslangValidator -i " + quantised, &status));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("'p'"), std::string::npos) << found[0];
    int removed = system((std::string("rm -rf ") + directory).c_str());
    (void)removed;
}

}  // namespace
