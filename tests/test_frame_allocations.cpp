// The frame path allocates nothing and creates no GL object, for every effect.
#include "effects/internal/internal_effect.h"
#include "host/egl_context.h"
#include "render/frame.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"

namespace {

class FrameAllocationTest : public GlTest {};

// The counter itself must see our allocations, or a zero would prove nothing.
TEST_F(FrameAllocationTest, CounterSeesAnAllocationOutsideGl) {
    alloccount::start();
    void* volatile block = malloc(16);
    long allocations = alloccount::stop();
    free(block);
    EXPECT_EQ(allocations, 1);

    // What the soak counts as left behind: blocks made and not freed.
    alloccount::start();
    void* volatile kept = malloc(8);
    void* volatile moved = realloc(malloc(4), 64);
    free(moved);
    long made = alloccount::stop();
    EXPECT_EQ(made - alloccount::freesSinceStart(), 1);
    free(kept);
}

TEST_F(FrameAllocationTest, RenderFrameAllocatesNothingAndCreatesNoGlObject) {
    initializeInternalEffect(false);
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, flatImage(4, 4, {1, 1, 1, 1}));
    addOverlayImage(TEXTURE_PASTEL_SKETCH, flatImage(4, 4, {1, 1, 1, 1}));
    addOverlayImage(TEXTURE_SAND_STONE, flatImage(4, 4, {1, 1, 1, 1}));
    GLuint camera = createCameraTexture(flatImage(8, 8, {0.5f, 0.5f, 0.5f, 1}));
    AppFrames app(8, 8);
    ASSERT_TRUE(app.ready());
    setSize(8, 8);
    for (int id = 0; id < INTERNAL_EFFECT_SLOTS; ++id) {
        setCurrEffect(id);
        app.draw(camera);  // warm up the driver
        gltrace::start();
        alloccount::start();
        for (int frame = 0; frame < 50; ++frame) app.draw(camera);
        long allocations = alloccount::stop();
        gltrace::stop();
        EXPECT_EQ(allocations, 0) << "effect " << id;
        for (const char* create : {"glCreateShader", "glCreateProgram", "glGenTextures"}) {
            EXPECT_EQ(gltrace::count(create), 0) << "effect " << id << " " << create;
        }
    }
    glDeleteTextures(1, &camera);
}

}  // namespace
