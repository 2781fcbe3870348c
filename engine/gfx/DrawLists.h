#pragma once
// What one frame draws, gathered from the engine's objects without touching GL: the views (the
// screen's cameras and the ones rendering into textures), shaded box and wheel instances, route
// ribbons, and the UI as screen-space quads in depth order. The GL renderer submits the lists;
// benchmarks build them alone. Every list keeps its capacity, so a running level allocates
// nothing here once its first frames have been built.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "engine/gfx/Font.h"
#include "engine/render/Texture2D.h"

namespace engine {
class Camera;
class Engine;
class GameObject;
class Transform;
}  // namespace engine

namespace engine::gfx {

/// A shaded mesh instance: the model matrix, its colour and, for mirror glass and other
/// render-texture materials, the index of the texture it shows (-1: none). `lights` is how many
/// of the frame's lights, from the nearest, the shader tries on it: one past the last whose
/// reach touches the instance's box.
struct Instance {
  glm::mat4 model;
  glm::vec4 color;
  float texture = -1;
  float emissive = 0;
  float lights = 0;
};

/// A light that shines all around from a point, fading to nothing at its range. `color` carries
/// the intensity.
struct PointLight {
  glm::vec3 position{0.0f};
  float range = 10;
  glm::vec3 color{1.0f};
};

/// The point lights a frame shades with at most: the nearest of those in view.
constexpr std::size_t kMaxLights = 4;

struct RibbonVertex {
  glm::vec3 position;
  glm::vec4 color;
};

struct UiVertex {
  glm::vec2 position;  // window pixels, y down
  glm::vec2 uv;
  glm::vec4 color;
};

/// A run of UI vertices drawn with one texture: -1 the font atlas, kSolid plain colour (no
/// texture read, the cheapest fill there is), otherwise a render target.
constexpr int kSolid = -2;
/// UI textures from here on are run-time pictures: FrameBuilder::pictures[texture - kPictureBase].
constexpr int kPictureBase = 1 << 16;
struct UiBatch {
  int texture = -1;
  std::uint32_t first = 0, count = 0;
};

/// One camera's render: into the window (target -1) or into a render target.
struct ViewPass {
  glm::mat4 view{1.0f}, projection{1.0f};
  glm::vec3 eye{0.0f};
  int target = -1;
  const Camera* camera = nullptr;
  /// The projection mirrors the picture, so the triangles' winding flips.
  bool mirrored = false;
};

/// A UI object that receives touches, where it is on screen (window pixels, y down).
struct TouchTarget {
  GameObject* object = nullptr;
  glm::vec2 min{0.0f}, max{0.0f};
  int depth = 0;
  std::uint32_t order = 0;
};

struct FrameStats {
  std::size_t objects = 0, renderers = 0, visibleWidgets = 0, labels = 0, cameras = 0;
};

class FrameBuilder {
 public:
  /// Colours of materials and sprites that the scenes name but do not colour (sprites without a
  /// picture draw as flat rounded panels in these colours; others in a colour of their name).
  std::unordered_map<std::string, glm::vec4> spriteColors;
  glm::vec4 groundColor{0.62f, 0.58f, 0.45f, 1};
  float groundSize = 4000;
  /// Label text height in the UI's authored pixels.
  float labelHeight = 22;
  glm::ivec2 targetSize{256, 160};

  explicit FrameBuilder(const Font& font) : font_(font) {}

  void Build(Engine& engine, int width, int height);

  std::vector<ViewPass> passes;
  std::vector<std::string> targets;  // render-texture names, in the order first seen
  std::vector<std::shared_ptr<const Texture2D>> pictures;  // UITexture pictures drawn this frame
  std::vector<Instance> boxes;       // opaque, grouped by texture (untextured first)
  std::vector<Instance> translucent; // drawn after the opaque ones, without depth writes
  std::vector<Instance> wheels;
  std::vector<Instance> cylinders;   // unit cylinders along x, placed by their model matrices
  std::vector<RibbonVertex> ribbons; // triangles
  std::vector<PointLight> lights;    // nearest first, at most kMaxLights
  std::vector<UiVertex> ui;          // triangles
  std::vector<UiBatch> uiBatches;
  std::vector<TouchTarget> touchTargets;  // topmost first
  glm::vec3 sunDirection{0.4f, 0.8f, 0.3f};
  glm::vec3 sunColor{1, 0.97f, 0.9f};
  float ambient = 0.45f;
  FrameStats stats;

  /// Host drawing on top of the UI (the on-screen keyboard's text field): a flat rectangle and a
  /// line of text centred on a point, in window pixels.
  void AddPanel(glm::vec2 min, glm::vec2 max, glm::vec4 color);
  void AddText(std::string_view text, glm::vec2 center, float pixelHeight, glm::vec4 color);

  /// The topmost touch target under a window pixel, or nullptr.
  GameObject* HitTest(glm::vec2 pixel) const;
  int TargetIndex(const std::string& name);
  int PictureIndex(const std::shared_ptr<const Texture2D>& picture);

 private:
  struct UiItem {
    int depth;
    std::uint32_t order;
    int kind;  // 0 solid, 1 texture, 2 label, 3 bar fill, 4 check mark, 5 picture
    const void* widget;
    glm::vec2 center, half, axisX, axisY;
    glm::vec4 color;
    float value;
    int texture;
  };
  void BuildPasses(Engine& engine, int width, int height);
  void BuildScene(Engine& engine);
  void AddVehicle(const GameObject& go);
  void AddTrailerWheels(const GameObject& go);
  void AddLight(glm::vec3 position, float range, glm::vec3 color);
  void PickLights();
  void AddLightPools();
  void AssignLights(std::vector<Instance>& list);
  void SortOpaque();
  /// Where a UI hierarchy's screen lies in the world: its root's position (the screen's centre),
  /// rotation and scale, and the size the layout was authored for.
  struct UiFrame {
    glm::vec3 origin{0.0f};
    glm::quat inverseRotation{1, 0, 0, 0};
    glm::vec3 scale{1.0f};
    glm::vec2 size{1280, 720};
  };
  void AddRootlessUi(GameObject& go);
  void BuildUi(const UiFrame& frame, Transform& top, int width, int height);
  void WalkUi(Transform& t, const UiFrame& frame, float alpha, int width, int height, float sx, float sy);
  void EmitUi();
  void Quad(glm::vec2 c, glm::vec2 ax, glm::vec2 ay, glm::vec2 uv0, glm::vec2 uv1, glm::vec4 color, int texture);
  glm::vec4 SpriteColor(const std::string& name) const;

  const Font& font_;
  std::vector<UiItem> items_;
  std::vector<GlyphQuad> glyphs_;
  std::vector<GameObject*> roots_;
  std::vector<Transform*> rootless_;  // UI tops under no UIRoot, laid out on the default screen
  glm::vec3 eye_{0.0f};
  std::uint32_t order_ = 0;
};

}  // namespace engine::gfx
