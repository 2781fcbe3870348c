#pragma once
// Registration of the render-side component types (cameras, lights, renderers, animation), for
// scene files and lookups by name.
namespace engine {

/// Registers Camera, Light, MeshRenderer, LineRenderer and Animation with Types; the content
/// layer calls it at start-up.
void RegisterRenderTypes();

}  // namespace engine
