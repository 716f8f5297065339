// A camera app selects effects and sizes the preview from its UI thread
// while its GL thread draws: every frame shows one whole effect, never a
// mix, and ThreadSanitizer (make test-tsan) sees no race in the library.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "effects/internal/internal_effect.h"
#include "jni/effect_library.h"
#include "render/frame.h"
#include "tests/support/gl_test.h"

namespace {

constexpr int SIZE = 4;
const int SELECTED[] = {EFFECT_NORMAL, EFFECT_SEPIA, EFFECT_GRAY, EFFECT_COMIC, 8000, 8001, 7999, 23, -1};

class ThreadsTest : public GlTest {};

TEST_F(ThreadsTest, SwitchingEffectsFromAnotherThreadWhileFramesAreDrawn) {
    initEffectLibrary(false);
    initExternalEffectResources(2);
    initExternalEffects(0, "com.kelvora.android.provider.filterprovider.libaster.so",
                        "com.kelvora.android.provider.filterprovider");
    initExternalEffects(1, "com.kelvora.android.provider.filterprovider.libginkgo.so",
                        "com.kelvora.android.provider.filterprovider");
    const Image camera = flatImage(SIZE, SIZE, {0.7f, 0.4f, 0.2f, 1});
    // What each selection draws, drawn one at a time first.
    std::vector<Image> possible;
    for (int id : SELECTED) possible.push_back(drawFrame(id, camera, Frame{SIZE, SIZE}));

    GLuint texture = createCameraTexture(camera);
    RenderTarget target;
    ASSERT_TRUE(createRenderTarget(&target, SIZE, SIZE));
    float matrix[16];
    orthographicMatrix(SIZE, SIZE, matrix);
    const float rect[4] = {0, 0, SIZE, SIZE};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    std::atomic<bool> drawing{true};
    std::thread ui([&] {
        for (unsigned i = 0; drawing.load(); ++i) {
            setCurrEffect(SELECTED[i % (sizeof SELECTED / sizeof SELECTED[0])]);
            setSize(SIZE, SIZE);
        }
    });
    int mixed = 0;
    for (int frame = 0; frame < 300; ++frame) {
        glClear(GL_COLOR_BUFFER_BIT);
        renderFrame(matrix, int(texture), rect, texCoords, 0);
        Image out = makeImage(SIZE, SIZE);
        readRenderTarget(target, out.rgba.data());
        bool known = false;
        for (const Image& image : possible) known = known || image.rgba == out.rgba;
        mixed += known ? 0 : 1;
    }
    drawing.store(false);
    ui.join();
    EXPECT_EQ(mixed, 0) << "frames that are no selection's";
    destroyRenderTarget(&target);
    glDeleteTextures(1, &texture);
}

}  // namespace
