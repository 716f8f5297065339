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

// glslangValidator's AST (-i) as a tree: one node a line, children indented
// two more.
struct AstNode {
    std::string text;  // without the line-number prefix and the indent
    size_t depth;
    std::vector<size_t> children;
};

std::vector<AstNode> parseAst(const std::string& ast) {
    std::vector<AstNode> nodes;
    std::vector<size_t> open;  // the chain of parents
    std::istringstream in(ast);
    for (std::string line; std::getline(in, line);) {
        size_t prefix = line.find(' ');
        size_t text = prefix == std::string::npos ? std::string::npos : line.find_first_not_of(' ', prefix);
        if (line.compare(0, 2, "0:") != 0 || text == std::string::npos) continue;
        AstNode node{line.substr(text), text - prefix, {}};
        while (!open.empty() && nodes[open.back()].depth >= node.depth) open.pop_back();
        if (!open.empty()) nodes[open.back()].children.push_back(nodes.size());
        open.push_back(nodes.size());
        nodes.push_back(node);
    }
    return nodes;
}

// 'name' of a symbol node, or "".
std::string symbolName(const AstNode& node) {
    if (node.text.empty() || node.text[0] != '\'') return "";
    return node.text.substr(1, node.text.find('\'', 1) - 1);
}

// The values of the constants declared below highp: folded into the tree,
// they keep only their value, stored at their declared precision.
std::set<std::string> lowConstantValues(const std::vector<AstNode>& nodes) {
    std::set<std::string> values;
    for (const AstNode& node : nodes) {
        const bool low = node.text.find("( const mediump") != std::string::npos ||
                         node.text.find("( const lowp") != std::string::npos;
        if (!symbolName(node).empty() && low) {
            for (size_t child : node.children) values.insert(nodes[child].text);
        }
    }
    return values;
}

// The right-hand sides assigned to a variable.
std::vector<size_t> assignmentsOf(const std::vector<AstNode>& nodes, const std::string& name) {
    std::vector<size_t> values;
    for (const AstNode& node : nodes) {
        const bool assigns = node.text.find("child to first child") != std::string::npos ||
                             node.text.find("child into first child") != std::string::npos;
        if (assigns && node.children.size() == 2 && symbolName(nodes[node.children[0]]) == name) {
            values.push_back(node.children[1]);
        }
    }
    return values;
}

// True when the subtree reads a texture, directly or through a variable
// whose value does: colour data, 8 bits deep, not a position.
bool readsATexture(const std::vector<AstNode>& nodes, size_t at, std::set<std::string>* seen) {
    if (nodes[at].text.compare(0, 10, "texture ( ") == 0) return true;
    const std::string name = symbolName(nodes[at]);
    if (!name.empty() && seen->insert(name).second) {
        for (size_t value : assignmentsOf(nodes, name)) {
            if (readsATexture(nodes, value, seen)) return true;
        }
    }
    for (size_t child : nodes[at].children) {
        if (readsATexture(nodes, child, seen)) return true;
    }
    return false;
}

// The texture lookups whose coordinate is below highp anywhere on the way to
// it: the coordinate itself, every variable it reads and where those get
// their values (followed back), the uniforms and the constants there. A
// value read from a texture is an 8-bit colour (a table lookup's index), not
// a position, and is not followed. Each lookup names its first low value.
// Literals have no precision of their own.
std::vector<std::string> lookupsNotAtHighp(const std::string& ast) {
    const std::vector<AstNode> nodes = parseAst(ast);
    const std::set<std::string> lowConstants = lowConstantValues(nodes);
    std::vector<std::string> found;
    for (const AstNode& lookup : nodes) {
        if (lookup.text.compare(0, 10, "texture ( ") != 0 || lookup.children.size() < 2) continue;
        const AstNode& coordinate = nodes[lookup.children[1]];
        std::string low = coordinate.text.compare(0, 9, "Constant:") != 0 &&
                                  coordinate.text.find(" highp ") == std::string::npos
                              ? coordinate.text
                              : "";
        std::vector<size_t> pending = {lookup.children[1]};
        std::set<std::string> followed;
        while (!pending.empty() && low.empty()) {
            const size_t at = pending.back();
            pending.pop_back();
            const AstNode& node = nodes[at];
            if (node.text.compare(0, 10, "texture ( ") == 0) continue;
            if (node.text == "Constant:") {
                for (size_t child : node.children) {
                    if (lowConstants.count(nodes[child].text) != 0) low = "a constant of " + nodes[child].text;
                }
                continue;
            }
            for (size_t child : node.children) pending.push_back(child);
            const std::string name = symbolName(node);
            if (name.empty() || !followed.insert(name).second) continue;
            std::set<std::string> seen;
            if (readsATexture(nodes, at, &seen)) continue;
            if (node.text.find("highp") == std::string::npos) {
                low = node.text;
                break;
            }
            for (size_t value : assignmentsOf(nodes, name)) pending.push_back(value);
        }
        if (!low.empty()) found.push_back(lookup.text + ": " + low);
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
