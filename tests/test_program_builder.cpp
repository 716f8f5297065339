// loadShader, createInternalProgram and checkGlError on real Mesa shaders.
#include <android/log.h>

#include "render/gl/gl_program.h"
#include "render/gl/log.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"
#include "tests/support/log_capture.h"

namespace {

// Declares v_texcoord as vec2, the type the shared vertex shader writes, so the pair links. The
// fault tests reuse it, so any failure there comes from the injected fault and not from the
// source.
const char GOOD_FRAGMENT[] = R"(
precision mediump float;
varying vec2 v_texcoord;
void main() { gl_FragColor = vec4(v_texcoord, 0.0, 1.0); }
)";

// The missing semicolon before the closing brace stops this at compile time, so the link is never
// reached.
const char BROKEN_FRAGMENT[] = R"(
precision mediump float;
void main() { gl_FragColor = vec4(1.0) }
)";

// Compiles, but v_texcoord's type differs from the vertex shader's.
const char MISMATCHED_FRAGMENT[] = R"(
precision mediump float;
varying vec3 v_texcoord;
void main() { gl_FragColor = vec4(v_texcoord, 1.0); }
)";

const std::string COMPILED_LINE = "%s shader compiled successfully, ShaderId = %d";

// Matches only the wording common to both shader kinds, so vertex and fragment lines count alike
// whatever their ids. Each comparison adds 0 or 1.
int successLines() {
    int n = 0;
    for (const auto& line : logcapture::lines()) {
        n += line.text.find("shader compiled successfully") != std::string::npos;
    }
    return n;
}

class ProgramBuilderTest : public GlTest {};

TEST_F(ProgramBuilderTest, GoodPairLinksAndLogsBothShadersInOrder) {
    gltrace::start();
    GLuint program = createInternalProgram(SHARED_VERTEX_SHADER, GOOD_FRAGMENT);
    gltrace::stop();
    ASSERT_NE(program, 0u);
    EXPECT_EQ(glIsProgram(program), GL_TRUE);
    // The index counts from 0 within the trace, so 0 is the vertex shader and 1 the fragment
    // shader: this relies on the vertex shader being created first. The nonzero program asserted
    // above means that both creations have happened.
    GLuint vertex = gltrace::find("glCreateShader", 0)->names[0];
    GLuint fragment = gltrace::find("glCreateShader", 1)->names[0];
    const auto& lines = logcapture::lines();
    // Must be an ASSERT, since both entries are indexed below. The exact size also rules out extra
    // log lines on success.
    ASSERT_EQ(lines.size(), 2u) << logcapture::dump();
    EXPECT_EQ(lines[0].priority, ANDROID_LOG_INFO);
    EXPECT_EQ(lines[0].tag, TAG_INTERNAL);
    EXPECT_EQ(lines[0].text, "Vertex shader compiled successfully, ShaderId = " + std::to_string(vertex));
    EXPECT_EQ(lines[1].priority, ANDROID_LOG_INFO);
    EXPECT_EQ(lines[1].text, "Fragment shader compiled successfully, ShaderId = " + std::to_string(fragment));
    // Both shaders go once the program is linked.
    EXPECT_EQ(gltrace::count("glDeleteShader"), 2);
    EXPECT_EQ(gltrace::liveShaders().count(vertex), 0u);
    EXPECT_EQ(gltrace::liveShaders().count(fragment), 0u);
    glDeleteProgram(program);
}

TEST_F(ProgramBuilderTest, FragmentSyntaxErrorFailsAndLeavesNoShader) {
    // Taken before the call and compared as a whole afterwards, so shaders that were already alive
    // don't matter and a leaked one shows up.
    auto shadersBefore = gltrace::liveShaders();
    GLuint program = createInternalProgram(SHARED_VERTEX_SHADER, BROKEN_FRAGMENT);
    EXPECT_EQ(program, 0u);
    // 35632 is GL_FRAGMENT_SHADER in decimal; the log gives the number, while the success line
    // spells out the kind.
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "Could not compile shader 35632:\n", ANDROID_LOG_ERROR), 1)
        << logcapture::dump();
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "Could not link program\n"), 0);
    // Only the vertex shader compiled.
    EXPECT_EQ(successLines(), 1);
    EXPECT_EQ(gltrace::liveShaders(), shadersBefore);
}

TEST_F(ProgramBuilderTest, LoadShaderReportsTheTypeNotTheName) {
    EXPECT_EQ(loadShader(GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0.0) }"), 0u);
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "Could not compile shader 35633:\n", ANDROID_LOG_ERROR), 1);
    EXPECT_EQ(successLines(), 0);
}

// Both shaders compile here, so two shaders and a program exist when the link fails, and all three
// must be gone afterwards.
TEST_F(ProgramBuilderTest, LinkFailureLeavesNoProgramOrShader) {
    auto programsBefore = gltrace::livePrograms();
    auto shadersBefore = gltrace::liveShaders();
    EXPECT_EQ(createInternalProgram(SHARED_VERTEX_SHADER, MISMATCHED_FRAGMENT), 0u);
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "Could not link program\n", ANDROID_LOG_ERROR), 1)
        << logcapture::dump();
    EXPECT_EQ(gltrace::livePrograms(), programsBefore);
    EXPECT_EQ(gltrace::liveShaders(), shadersBefore);
}

struct InjectedFault {
    const char* name;
    gltrace::Fault fault;
    // Counts from 0 among calls of the same kind: CreateShader with 1 lets the vertex shader
    // through and fails the fragment shader.
    int occurrence;
    const char* expectedLine;  // null: fails silently
};

class ProgramBuilderFaultTest : public ProgramBuilderTest, public ::testing::WithParamInterface<InjectedFault> {};

TEST_P(ProgramBuilderFaultTest, FailsCleanly) {
    const InjectedFault& fault = GetParam();
    auto programsBefore = gltrace::livePrograms();
    auto shadersBefore = gltrace::liveShaders();
    // Armed after the snapshots and just before the build, so the build's own calls are the ones
    // counted.
    gltrace::failAt(fault.fault, fault.occurrence);
    EXPECT_EQ(createInternalProgram(SHARED_VERTEX_SHADER, GOOD_FRAGMENT), 0u);
    if (fault.expectedLine != nullptr) {
        EXPECT_EQ(logcapture::count(TAG_INTERNAL, fault.expectedLine, ANDROID_LOG_ERROR), 1) << logcapture::dump();
    }
    // Counts error lines under every tag, so an unexpected second error fails the case, as does
    // any error where expectedLine is null.
    int errorLines = 0;
    for (const auto& line : logcapture::lines()) errorLines += line.priority == ANDROID_LOG_ERROR;
    EXPECT_EQ(errorLines, fault.expectedLine != nullptr ? 1 : 0) << logcapture::dump();
    EXPECT_EQ(gltrace::livePrograms(), programsBefore);
    EXPECT_EQ(gltrace::liveShaders(), shadersBefore);
}

// The cases follow the build step by step, from the first shader to the link. The lambda turns
// each name into the test's suffix, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Faults, ProgramBuilderFaultTest,
    ::testing::Values(InjectedFault{"VertexCreate", gltrace::Fault::CreateShader, 0, nullptr},
                      InjectedFault{"FragmentCreate", gltrace::Fault::CreateShader, 1, nullptr},
                      InjectedFault{"VertexCompile", gltrace::Fault::CompileStatus, 0, "Could not compile shader 35633:\n"},
                      InjectedFault{"FragmentCompile", gltrace::Fault::CompileStatus, 1, "Could not compile shader 35632:\n"},
                      InjectedFault{"ProgramCreate", gltrace::Fault::CreateProgram, 0, nullptr},
                      InjectedFault{"Link", gltrace::Fault::LinkStatus, 0, "Could not link program\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramBuilderTest, CheckGlErrorDrainsTheQueueInOrder) {
    // glGetError hands back one error per call, so a single checkGlError has to loop. The two
    // values differ (0x500, then 0x501) so that the order can be checked.
    gltrace::queueErrors({GL_INVALID_ENUM, GL_INVALID_VALUE});
    checkGlError("glAttachShader vshaderId");
    const auto& lines = logcapture::lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, ANDROID_LOG_INFO);
    EXPECT_EQ(lines[0].tag, TAG_EXTERNAL);
    EXPECT_EQ(lines[0].text, "checkGlError: after glAttachShader vshaderId() glError (0x500)\n");
    EXPECT_EQ(lines[1].text, "checkGlError: after glAttachShader vshaderId() glError (0x501)\n");
    // Nothing may stay queued, or a later check would blame the wrong call.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramBuilderTest, CheckGlErrorWithEmptyQueueLogsNothing) {
    // Empties errors left by earlier GL calls, which checkGlError would otherwise log.
    while (glGetError() != GL_NO_ERROR) {
    }
    checkGlError("glAttachShader fShaderId");
    EXPECT_TRUE(logcapture::lines().empty());
}

TEST_F(ProgramBuilderTest, CheckGlErrorReportsARealError) {
    // Texture units start at GL_TEXTURE0, so 0 is rejected and the active unit stays as it was.
    // The error comes from GL itself, not from queueErrors.
    glActiveTexture(0);  // GL_INVALID_ENUM
    checkGlError("glActiveTexture");
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "checkGlError: after glActiveTexture() glError (0x500)\n",
                                ANDROID_LOG_INFO),
              1);
}

}  // namespace
