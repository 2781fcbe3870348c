#include "app/WindowStyle.h"

#include "engine/render/Render.h"

namespace app {

namespace {

struct Named {
  const char* name;
  float r, g, b, a;
};

// The map reads as asphalt roads on sandy ground, with translucent green markers and zones.
constexpr Named kMaterials[] = {
    {"Road", 0.26f, 0.27f, 0.29f, 1},      {"Yard", 0.50f, 0.48f, 0.45f, 1},
    {"Green", 0.10f, 0.90f, 0.20f, 0.55f}, {"Building", 0.74f, 0.64f, 0.52f, 1},
    {"Flag", 0.85f, 0.15f, 0.15f, 1},      {"Fuel", 0.95f, 0.75f, 0.10f, 1},
    {"MirrorGlass", 0.55f, 0.65f, 0.75f, 1}, {"MirrorPicture", 1, 1, 1, 1},
    {"RouteLine", 1, 1, 1, 0.9f},          {"TruckRed", 0.78f, 0.10f, 0.10f, 1},
    {"TruckBlue", 0.12f, 0.30f, 0.78f, 1}, {"TruckWhite", 0.92f, 0.92f, 0.92f, 1},
    {"TruckBlack", 0.14f, 0.14f, 0.15f, 1}, {"TruckYellow", 0.92f, 0.76f, 0.10f, 1},
    {"Trailer0", 0.70f, 0.72f, 0.74f, 1},  {"Trailer1", 0.90f, 0.90f, 0.88f, 1},
    {"Trailer2", 0.55f, 0.40f, 0.25f, 1},  {"Trailer3", 0.80f, 0.80f, 0.82f, 1},
    {"Trailer4", 0.45f, 0.50f, 0.55f, 1},  {"Trailer5", 0.30f, 0.45f, 0.65f, 1},
    {"Trailer6", 0.60f, 0.55f, 0.40f, 1},  {"Trailer7", 0.35f, 0.55f, 0.35f, 1},
    {"Trailer8", 0.65f, 0.35f, 0.30f, 1},
};

constexpr Named kSprites[] = {
    {"Black", 0, 0, 0, 1},
    {"Button", 0.16f, 0.32f, 0.58f, 0.92f},
    {"White", 1, 1, 1, 1},
    // The garage's backdrop is its 3D room with the trucks, seen through the screen's UI.
    {"GarageBackground", 0, 0, 0, 0},
};

}  // namespace

void ApplyMaterialStyle(engine::Engine& engine) {
  engine::RenderModule* render = engine::RenderModule::Of(engine);
  if (!render) return;
  for (const Named& m : kMaterials) render->GetMaterial(m.name)->color = {m.r, m.g, m.b, m.a};
  // The mirror glass shows the left mirror camera's picture while the cab view is on.
  render->GetMaterial("MirrorPicture")->texture = "MirrorLeft";
}

void ApplySpriteStyle(engine::gfx::FrameBuilder& builder) {
  for (const Named& s : kSprites) builder.spriteColors[s.name] = {s.r, s.g, s.b, s.a};
}

void AddTextField(engine::gfx::FrameBuilder& builder, std::string_view text, bool masked, std::string& line, int width,
                  int height) {
  const float h = static_cast<float>(height) * 0.09f;
  const float top = static_cast<float>(height) * 0.04f;
  const float w = static_cast<float>(width);
  builder.AddPanel({w * 0.15f, top}, {w * 0.85f, top + h}, {0.95f, 0.95f, 0.95f, 0.96f});
  if (masked)
    line.assign(text.size(), '*');
  else
    line.assign(text);
  line += '_';
  builder.AddText(line, {w * 0.5f, top + h * 0.5f}, h * 0.6f, {0.05f, 0.05f, 0.05f, 1});
}

}  // namespace app
