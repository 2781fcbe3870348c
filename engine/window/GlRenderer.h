#pragma once
// Submits a frame's draw lists with OpenGL 3.3 core: the render-texture views first (mirrors),
// then the screen's cameras, then the UI on top. Needs a current GL context.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/gfx/DrawLists.h"

namespace engine::gfx {

struct RenderStats {
  int drawCalls = 0;
  int passes = 0;
};

class GlRenderer {
 public:
  GlRenderer() = default;
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  /// Compiles the shaders and uploads the meshes and the font atlas; false with a reason.
  bool Init(const Font& font, glm::ivec2 targetSize, std::string& error);
  void Draw(const FrameBuilder& frame, int width, int height);
  const RenderStats& stats() const { return stats_; }

  /// The window's picture as drawn so far (RGBA, top row first).
  void ReadPixels(int width, int height, std::vector<std::uint8_t>& rgba) const;
  /// The pixels of a render target (RGBA, top row first); empty when it was never drawn.
  void ReadTarget(const std::string& name, const FrameBuilder& frame, std::vector<std::uint8_t>& rgba,
                  glm::ivec2& size) const;

 private:
  struct Target {
    unsigned fbo = 0, color = 0, depth = 0;
    bool drawn = false;
  };
  struct Mesh {
    unsigned vao = 0, vbo = 0, ibo = 0;
    int indexCount = 0;
  };
  void BuildMesh(Mesh& mesh, const std::vector<float>& vertices, const std::vector<std::uint16_t>& indices);
  void EnsureTargets(const FrameBuilder& frame);
  void DrawPass(const FrameBuilder& frame, const ViewPass& pass, bool clearColor);
  void DrawRuns(Mesh& mesh, const std::vector<Instance>& list, std::size_t base, int passTarget);
  void DrawInstances(Mesh& mesh, std::size_t first, std::size_t count, int texture, bool lit, int passTarget);
  void DrawUi(const FrameBuilder& frame, int width, int height);

  struct MeshProgram {
    unsigned program = 0;
    int viewProj = -1, sun = -1, sunColor = -1, ambient = -1, lightCount = -1, lightPos = -1, lightColor = -1;
  };
  MeshProgram plain_, lit_, textured_;
  unsigned ribbonProgram_ = 0, uiProgram_ = 0, uiSolidProgram_ = 0;
  Mesh box_, wheel_, cylinder_;
  unsigned instanceVbo_ = 0, ribbonVao_ = 0, ribbonVbo_ = 0, uiVao_ = 0, uiVbo_ = 0, atlas_ = 0;
  std::size_t instanceCapacity_ = 0, ribbonCapacity_ = 0, uiCapacity_ = 0;
  std::vector<Target> targets_;
  /// GL textures of run-time pictures, kept while frames draw them (the picture is held, so its
  /// address is not reused meanwhile).
  struct Picture {
    std::shared_ptr<const Texture2D> source;
    unsigned texture = 0;
  };
  std::map<const Texture2D*, Picture> pictures_;
  void EnsurePictures(const FrameBuilder& frame);
  std::vector<Instance> staging_;
  glm::ivec2 targetSize_{256, 160};
  RenderStats stats_;
  int ribbonViewProj_ = -1, uiScreen_ = -1, uiAtlas_ = -1, uiSolidScreen_ = -1;
};

}  // namespace engine::gfx
