/*
 * Draws a finished FrameBuilder with OpenGL 3.3: instanced boxes, wheels and cylinders, ribbon
 * triangles, and a 2D layer of text and pictures. Init must succeed once, with the GL context
 * current, before anything is drawn. Each Draw then creates missing target and picture textures,
 * uploads the frame's geometry once, renders the passes that go into textures, then the passes on
 * the screen, and the 2D layer last. The passes share one instance buffer, so the order in which
 * Draw fills it and the offsets DrawPass computes must agree. ReadPixels and ReadTarget copy
 * finished images back to memory.
 */
#include "engine/window/GlRenderer.h"

#include <cmath>
#include <algorithm>
#include <cstddef>

#include <epoxy/gl.h>

#include "engine/render/Render.h"

namespace engine::gfx {

namespace {

// The mesh shaders come in three variants: plain (the sun and the ambient light, worked out per
// vertex), LIGHTS (plus the point lights, per fragment) and TEXTURED (a picture, unshaded). The
// software rasterizer runs both sides of a branch on every fragment and interpolates every
// varying, so each variant carries only what it uses; an instance no point light reaches is
// drawn with the plain one.
const char* kMeshVs = R"(
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in float a_shade;
layout(location = 4) in mat4 i_model;
layout(location = 8) in vec4 i_color;
layout(location = 9) in vec3 i_extra;
uniform mat4 u_viewProj;
uniform vec3 u_sun;
uniform vec3 u_sunColor;
uniform float u_ambient;
out vec4 v_color;  // lit by the sun, and the alpha
#ifdef LIGHTS
out vec3 v_normal;
out vec3 v_world;
out vec3 v_base;   // the colour the point lights shade (black where nothing is shaded)
flat out int v_lights;
#endif
#ifdef TEXTURED
out vec2 v_uv;
#endif
void main() {
  vec4 w = i_model * vec4(a_pos, 1.0);
  // Box faces are flat, so the normal and the sun's light are the same over a face.
  vec3 n = normalize(mat3(i_model) * a_normal);
  vec3 base = i_color.rgb * a_shade;
  // Lamps glow as they are: they are not shaded.
  float shaded = i_extra.y > 0.5 ? 0.0 : 1.0;
  vec3 sun = vec3(u_ambient) + (1.0 - u_ambient) * max(dot(n, normalize(u_sun)), 0.0) * u_sunColor;
  v_color = vec4(mix(base, base * sun, shaded), i_color.a);
#ifdef LIGHTS
  v_normal = n;
  v_world = w.xyz;
  v_base = base * shaded;
  v_lights = int(i_extra.z + 0.5);
#endif
#ifdef TEXTURED
  v_uv = a_uv;
#endif
  gl_Position = u_viewProj * w;
}
)";

// Brightness falls as the square of (1 - d²/range²): with range 10, w is 0.01, so a light 5 away
// gives 0.75² = 0.5625 and one 10 away gives nothing. Haze starts at view depth 250, is 0.5 at 700
// and stops growing at 0.7 from 880 on. The text has no version line and needs MAX_LIGHTS; Link
// puts both in front.
const char* kMeshFs = R"(
in vec4 v_color;
#ifdef LIGHTS
in vec3 v_normal;
in vec3 v_world;
in vec3 v_base;
flat in int v_lights;
uniform int u_lightCount;
// Point lights: xyz the position and w one over the range squared; the colour times intensity.
uniform vec4 u_lightPos[MAX_LIGHTS];
uniform vec3 u_lightColor[MAX_LIGHTS];
#endif
#ifdef TEXTURED
in vec2 v_uv;
uniform sampler2D u_tex;
#endif
out vec4 o_color;
void main() {
#ifdef TEXTURED
  vec3 c = texture(u_tex, vec2(1.0 - v_uv.x, v_uv.y)).rgb;
#else
  vec3 c = v_color.rgb;
#endif
#ifdef LIGHTS
  // Only the lights that reach this instance: blocks of one instance are shaded together, so
  // the loop stops where no light shines.
  vec3 extra = vec3(0.0);
  int count = min(v_lights, u_lightCount);
  for (int i = 0; i < count; ++i) {
    vec3 l = u_lightPos[i].xyz - v_world;
    float d2 = max(dot(l, l), 1e-4);
    float fall = max(1.0 - d2 * u_lightPos[i].w, 0.0);
    extra += u_lightColor[i] * (fall * fall * max(dot(v_normal, l) * inversesqrt(d2), 0.0));
  }
  c += v_base * extra;
#endif
  // A light haze with distance, so the far map fades into the sky. The view depth (one over
  // the fragment's w) stands for the distance: nearly the same haze for much less work.
  float fog = clamp((1.0 / gl_FragCoord.w - 250.0) / 900.0, 0.0, 0.7);
  o_color = vec4(mix(c, vec3(0.62, 0.74, 0.86), fog), v_color.a);
}
)";

// Ribbon vertices are already in world space and carry their final colour: neither sun, point
// lights nor haze is applied to them. This text has its own version line, so it must be linked
// without defines.
const char* kRibbonVs = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec4 a_color;
uniform mat4 u_viewProj;
out vec4 v_color;
void main() {
  v_color = a_color;
  gl_Position = u_viewProj * vec4(a_pos, 1.0);
}
)";

const char* kRibbonFs = R"(#version 330 core
in vec4 v_color;
out vec4 o_color;
void main() { o_color = v_color; }
)";

// Takes pixels with the origin at the top left and y downwards, and flips y for clip space. On an
// 800 by 600 screen, (0, 0) becomes (-1, 1) and (400, 150) becomes (0, 0.5).
const char* kUiVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform vec2 u_screen;
out vec2 v_uv;
out vec4 v_color;
void main() {
  v_uv = a_uv;
  v_color = a_color;
  gl_Position = vec4(a_pos.x / u_screen.x * 2.0 - 1.0, 1.0 - a_pos.y / u_screen.y * 2.0, 0.0, 1.0);
}
)";

// With u_atlas at 1 the texture's red channel is coverage that scales the vertex alpha, and the
// colour comes from the vertex alone. Otherwise the texture's colour is tinted by the vertex
// colour, and opacity comes from the vertex, not from the texture's own alpha.
const char* kUiFs = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_tex;
uniform int u_atlas;
out vec4 o_color;
void main() {
  vec4 t = texture(u_tex, v_uv);
  o_color = u_atlas == 1 ? vec4(v_color.rgb, v_color.a * t.r) : vec4(t.rgb * v_color.rgb, v_color.a);
}
)";

// Pairs with the same vertex shader as the textured one, so both draw from one vertex layout; with
// no sampler, plain areas cost no texture read.
const char* kUiSolidFs = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
out vec4 o_color;
void main() { o_color = v_color; }
)";

// Returns the shader's name, or 0 with the driver's log in `error`; a shader that failed is
// deleted here, so the caller has nothing to release. The log is cut to fit 1024 bytes.
unsigned Compile(GLenum kind, const char* source, std::string& error) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    error = std::string("shader: ") + log;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Builds a program from two sources and returns 0 with `error` set when either stage or the link
// fails. `defines` picks the variant and goes into both stages, so that the outputs of one match
// the inputs of the other.
unsigned Link(const char* vs, const char* fs, std::string& error, const std::string& defines = {}) {
  // GLSL wants the version line before everything else, so the defines can only follow it. Sources
  // linked without defines are passed on unchanged and must bring their own version line.
  const std::string header = "#version 330 core\n" + defines;
  const std::string vsText = defines.empty() ? std::string(vs) : header + vs;
  const std::string fsText = defines.empty() ? std::string(fs) : header + fs;
  const GLuint v = Compile(GL_VERTEX_SHADER, vsText.c_str(), error);
  if (!v) return 0;
  const GLuint f = Compile(GL_FRAGMENT_SHADER, fsText.c_str(), error);
  if (!f) return 0;
  const GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // Deleting a shader that is still attached only marks it; GL frees it together with the program.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024];
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    error = std::string("program: ") + log;
    return 0;
  }
  return p;
}

// Unit box around the origin: position, normal, uv, shade per vertex.
void BoxMesh(std::vector<float>& v, std::vector<std::uint16_t>& idx) {
  // Each face has four vertices of its own, 24 in all, because a corner shared by three faces
  // would need three normals.
  const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    const glm::vec3 normal(n[f][0], n[f][1], n[f][2]);
    // The cross product with the up axis is zero for the top and bottom faces, so those take the x
    // axis instead. For the +x face u is (0, 0, -1) and w is (0, 1, 0): on the side faces the
    // picture's v runs upwards.
    const glm::vec3 u = std::abs(normal.y) > 0.5f ? glm::vec3(1, 0, 0) : glm::cross(glm::vec3(0, 1, 0), normal);
    const glm::vec3 w = glm::cross(normal, u);
    // Nine floats make a vertex, so this is the index of the face's first corner: 0 for the first
    // face, 4 for the second.
    const auto base = static_cast<std::uint16_t>(v.size() / 9);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (auto& c : corners) {
      // Corner (-1, -1) of the +x face lands at (0.5, -0.5, 0.5) with uv (0, 0). As u cross w is
      // the normal, the corners run counter-clockwise seen from outside, which back-face culling
      // relies on.
      const glm::vec3 p = normal * 0.5f + u * (0.5f * c[0]) + w * (0.5f * c[1]);
      v.insert(v.end(), {p.x, p.y, p.z, normal.x, normal.y, normal.z, (c[0] + 1) * 0.5f, (c[1] + 1) * 0.5f, 1.0f});
    }
    idx.insert(idx.end(), {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2), base,
                           static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 3)});
  }
}

// Unit wheel along the x axis (diameter 1, width 1): a tread and two faces with light and dark
// sectors, so its turning shows.
void WheelMesh(std::vector<float>& v, std::vector<std::uint16_t>& idx, bool hub) {
  // Sixteen segments of 22.5 degrees. The sector pattern below repeats every four segments, so the
  // count should stay a multiple of four to keep the pattern even all round.
  constexpr int kSeg = 16;
  auto vert = [&](glm::vec3 p, glm::vec3 n, float shade) {
    v.insert(v.end(), {p.x, p.y, p.z, n.x, n.y, n.z, 0, 0, shade});
    return static_cast<std::uint16_t>(v.size() / 9 - 1);
  };
  for (int i = 0; i < kSeg; ++i) {
    const float a0 = 2 * 3.14159265f * i / kSeg, a1 = 2 * 3.14159265f * (i + 1) / kSeg;
    const glm::vec3 r0(0, std::cos(a0) * 0.5f, std::sin(a0) * 0.5f), r1(0, std::cos(a1) * 0.5f, std::sin(a1) * 0.5f);
    // The rim points lie 0.5 from the axis, so doubling them gives normals of unit length.
    // Neighbouring segments compute the same normal at their shared edge, which makes the tread
    // look round.
    const glm::vec3 n0 = r0 * 2.0f, n1 = r1 * 2.0f;
    const std::uint16_t a = vert(r0 + glm::vec3(-0.5f, 0, 0), n0, 1), b = vert(r0 + glm::vec3(0.5f, 0, 0), n0, 1);
    const std::uint16_t c = vert(r1 + glm::vec3(0.5f, 0, 0), n1, 1), d = vert(r1 + glm::vec3(-0.5f, 0, 0), n1, 1);
    idx.insert(idx.end(), {a, b, c, a, c, d});
    // Segments 0 and 1 are light, 2 and 3 darker, and so on: four light and four darker sectors of
    // 45 degrees. Shade multiplies the instance's colour, so values above 1 brighten a dark one.
    // Without a hub everything stays at 1.
    const float shade = !hub ? 1.0f : (i % 4 < 2) ? 4.0f : 2.2f;  // the hub against the dark tyre
    for (float side : {-0.5f, 0.5f}) {
      const glm::vec3 n(side * 2, 0, 0);
      const std::uint16_t o = vert({side, 0, 0}, n, shade);
      const std::uint16_t p = vert(r0 * 0.7f + glm::vec3(side, 0, 0), n, shade);
      const std::uint16_t q = vert(r1 * 0.7f + glm::vec3(side, 0, 0), n, shade);
      idx.insert(idx.end(), {o, p, q});
    }
  }
}

}  // namespace

// Needs the context that Init used to be current still. GL skips the name 0 in these delete calls,
// so they need no checks for objects that were not created.
GlRenderer::~GlRenderer() {
  for (Target& t : targets_) {
    glDeleteFramebuffers(1, &t.fbo);
    glDeleteTextures(1, &t.color);
    glDeleteRenderbuffers(1, &t.depth);
  }
  for (Mesh* m : {&box_, &wheel_, &cylinder_}) {
    glDeleteVertexArrays(1, &m->vao);
    glDeleteBuffers(1, &m->vbo);
    glDeleteBuffers(1, &m->ibo);
  }
  glDeleteBuffers(1, &instanceVbo_);
  glDeleteVertexArrays(1, &ribbonVao_);
  glDeleteBuffers(1, &ribbonVbo_);
  glDeleteVertexArrays(1, &uiVao_);
  glDeleteBuffers(1, &uiVbo_);
  glDeleteTextures(1, &atlas_);
  for (auto& [key, p] : pictures_) glDeleteTextures(1, &p.texture);
  glDeleteProgram(plain_.program);
  glDeleteProgram(lit_.program);
  glDeleteProgram(textured_.program);
  glDeleteProgram(ribbonProgram_);
  glDeleteProgram(uiProgram_);
  glDeleteProgram(uiSolidProgram_);
}

// Records a mesh in a vertex array: nine interleaved floats per vertex (position at byte 0, normal
// at 12, uv at 24, shade at 32) and 16-bit indices. The index buffer binding belongs to the vertex
// array, so drawing needs only that bound.
void GlRenderer::BuildMesh(Mesh& mesh, const std::vector<float>& vertices, const std::vector<std::uint16_t>& indices) {
  glGenVertexArrays(1, &mesh.vao);
  glBindVertexArray(mesh.vao);
  glGenBuffers(1, &mesh.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
  glGenBuffers(1, &mesh.ibo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
  const GLsizei stride = 9 * sizeof(float);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(6 * sizeof(float)));
  glEnableVertexAttribArray(3);
  glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(8 * sizeof(float)));
  glBindBuffer(GL_ARRAY_BUFFER, instanceVbo_);
  // Locations 4 to 7 are the columns of the model matrix, 8 the colour and 9 the extra values. A
  // divisor of 1 advances them once per instance. Their pointers are left to DrawInstances, since
  // they change with every run.
  for (int i = 4; i <= 9; ++i) {
    glEnableVertexAttribArray(static_cast<GLuint>(i));
    glVertexAttribDivisor(static_cast<GLuint>(i), 1);
  }
  mesh.indexCount = static_cast<int>(indices.size());
  glBindVertexArray(0);
}

// Returns false with `error` set as soon as a program fails to build, before the meshes and
// buffers are made; the renderer must not draw after that. `targetSize` is the size of every
// render target made later.
bool GlRenderer::Init(const Font& font, glm::ivec2 targetSize, std::string& error) {
  targetSize_ = targetSize;
  // The same constant sizes the shader's light arrays and the arrays in DrawPass, so the two can't
  // drift apart.
  const std::string lights = "#define MAX_LIGHTS " + std::to_string(kMaxLights) + "\n";
  for (MeshProgram* m : {&plain_, &lit_, &textured_}) {
    const std::string defines = lights + (m == &textured_ ? "#define TEXTURED\n" : m == &lit_ ? "#define LIGHTS\n" : "");
    if (!(m->program = Link(kMeshVs, kMeshFs, error, defines))) return false;
    m->viewProj = glGetUniformLocation(m->program, "u_viewProj");
    m->sun = glGetUniformLocation(m->program, "u_sun");
    m->sunColor = glGetUniformLocation(m->program, "u_sunColor");
    m->ambient = glGetUniformLocation(m->program, "u_ambient");
    // A variant that doesn't use a uniform reports location -1, and GL ignores values set there.
    // That lets DrawPass set all three programs with the same calls.
    m->lightCount = glGetUniformLocation(m->program, "u_lightCount");
    m->lightPos = glGetUniformLocation(m->program, "u_lightPos");
    m->lightColor = glGetUniformLocation(m->program, "u_lightColor");
  }
  if (!(ribbonProgram_ = Link(kRibbonVs, kRibbonFs, error))) return false;
  if (!(uiProgram_ = Link(kUiVs, kUiFs, error))) return false;
  if (!(uiSolidProgram_ = Link(kUiVs, kUiSolidFs, error))) return false;
  uiSolidScreen_ = glGetUniformLocation(uiSolidProgram_, "u_screen");
  ribbonViewProj_ = glGetUniformLocation(ribbonProgram_, "u_viewProj");
  uiScreen_ = glGetUniformLocation(uiProgram_, "u_screen");
  uiAtlas_ = glGetUniformLocation(uiProgram_, "u_atlas");

  // Must exist before the first BuildMesh, which binds it.
  glGenBuffers(1, &instanceVbo_);
  std::vector<float> v;
  std::vector<std::uint16_t> idx;
  BoxMesh(v, idx);
  BuildMesh(box_, v, idx);
  v.clear();
  idx.clear();
  WheelMesh(v, idx, true);
  BuildMesh(wheel_, v, idx);
  v.clear();
  idx.clear();
  WheelMesh(v, idx, false);
  BuildMesh(cylinder_, v, idx);

  // The vertex array remembers the buffer's name with each pointer, so Draw can give the buffer
  // larger storage later without setting the pointers again. The same holds for the 2D vertices
  // below.
  glGenVertexArrays(1, &ribbonVao_);
  glBindVertexArray(ribbonVao_);
  glGenBuffers(1, &ribbonVbo_);
  glBindBuffer(GL_ARRAY_BUFFER, ribbonVbo_);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(RibbonVertex), reinterpret_cast<void*>(offsetof(RibbonVertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(RibbonVertex), reinterpret_cast<void*>(offsetof(RibbonVertex, color)));

  glGenVertexArrays(1, &uiVao_);
  glBindVertexArray(uiVao_);
  glGenBuffers(1, &uiVbo_);
  glBindBuffer(GL_ARRAY_BUFFER, uiVbo_);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(UiVertex), reinterpret_cast<void*>(offsetof(UiVertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(UiVertex), reinterpret_cast<void*>(offsetof(UiVertex, uv)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(UiVertex), reinterpret_cast<void*>(offsetof(UiVertex, color)));
  glBindVertexArray(0);

  glGenTextures(1, &atlas_);
  glBindTexture(GL_TEXTURE_2D, atlas_);
  // The atlas has one byte per pixel with no padding between rows; GL's default alignment of 4
  // would misread rows whose width isn't a multiple of four.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, Font::kAtlasSize, Font::kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE,
               font.atlas().empty() ? nullptr : font.atlas().data());
  // The default minifying filter expects mipmaps. None are made here, so without this line the
  // texture would count as incomplete and could not be sampled properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Catches an error flag raised by any GL call up to here, including one left over from before
  // Init; the message therefore can't say which call it was.
  return glGetError() == GL_NO_ERROR || (error = "GL error during set-up", false);
}

// Entry i of targets_ belongs to frame.targets[i], the number that passes, instances and 2D
// batches use. The list only grows, so a frame with fewer targets leaves the extra ones and their
// last pictures in place.
void GlRenderer::EnsureTargets(const FrameBuilder& frame) {
  while (targets_.size() < frame.targets.size()) {
    Target t;
    glGenTextures(1, &t.color);
    glBindTexture(GL_TEXTURE_2D, t.color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, targetSize_.x, targetSize_.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    // Depth is a renderbuffer because it is only tested against while drawing and never sampled.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, targetSize_.x, targetSize_.y);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    // A target nothing has rendered into yet shows as dark glass.
    glViewport(0, 0, targetSize_.x, targetSize_.y);
    glClearColor(0.08f, 0.1f, 0.12f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    targets_.push_back(t);
  }
  // Creating a target left its framebuffer bound; this goes back to the window's.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// `base` is where the list starts in the shared instance buffer. Only neighbours are joined, so
// the list's order decides the number of calls: textures -1, -1, 0, 0 with light counts 0, 2, 0, 0
// make three runs. Light counts of 2 and 5 still share one, as each instance carries its own count
// to the shader.
void GlRenderer::DrawRuns(Mesh& mesh, const std::vector<Instance>& list, std::size_t base, int passTarget) {
  // One call per run of the same picture and the same need of point lights.
  std::size_t i = 0;
  while (i < list.size()) {
    std::size_t j = i;
    while (j < list.size() && list[j].texture == list[i].texture && (list[j].lights > 0) == (list[i].lights > 0)) ++j;
    DrawInstances(mesh, base + i, j - i, static_cast<int>(list[i].texture), list[i].lights > 0, passTarget);
    i = j;
  }
}

// Draws `count` instances from index `first` of the shared buffer. The start is set by moving the
// attribute pointers, because a draw call with a base instance is core only from GL 4.2 on.
void GlRenderer::DrawInstances(Mesh& mesh, std::size_t first, std::size_t count, int texture, bool lit, int passTarget) {
  if (count == 0) return;
  glBindVertexArray(mesh.vao);
  glBindBuffer(GL_ARRAY_BUFFER, instanceVbo_);
  const std::size_t base = first * sizeof(Instance);
  // A mat4 attribute takes four locations in a row, one vec4 column each.
  for (int col = 0; col < 4; ++col)
    glVertexAttribPointer(static_cast<GLuint>(4 + col), 4, GL_FLOAT, GL_FALSE, sizeof(Instance),
                          reinterpret_cast<void*>(base + offsetof(Instance, model) + col * sizeof(glm::vec4)));
  glVertexAttribPointer(8, 4, GL_FLOAT, GL_FALSE, sizeof(Instance), reinterpret_cast<void*>(base + offsetof(Instance, color)));
  // Reads three floats starting at `texture`, so that member and the two after it must stay
  // adjacent in Instance.
  glVertexAttribPointer(9, 3, GL_FLOAT, GL_FALSE, sizeof(Instance), reinterpret_cast<void*>(base + offsetof(Instance, texture)));
  // A view never samples the picture it is drawing: its own glass shows plain.
  const bool textured = texture >= 0 && texture != passTarget && static_cast<std::size_t>(texture) < targets_.size();
  // A usable picture wins over point lights, since the textured variant is unshaded. A texture
  // number that is negative, beyond the targets or the pass's own falls back to the lit or plain
  // program.
  glUseProgram(textured ? textured_.program : lit ? lit_.program : plain_.program);
  if (textured) glBindTexture(GL_TEXTURE_2D, targets_[static_cast<std::size_t>(texture)].color);
  // The null pointer is an offset: start at the first index of the buffer held by the vertex
  // array.
  glDrawElementsInstanced(GL_TRIANGLES, mesh.indexCount, GL_UNSIGNED_SHORT, nullptr, static_cast<GLsizei>(count));
  ++stats_.drawCalls;
}

// Renders the whole frame from one view. A pass with a target binds that framebuffer and always
// clears its colour; a screen pass draws into whatever framebuffer and viewport the caller has
// bound. Opaque meshes come first, then ribbons, then translucent boxes, which need the depth and
// colour of the rest already there.
void GlRenderer::DrawPass(const FrameBuilder& frame, const ViewPass& pass, bool clearColor) {
  if (pass.target >= 0) {
    Target& t = targets_[static_cast<std::size_t>(pass.target)];
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, targetSize_.x, targetSize_.y);
    t.drawn = true;
    clearColor = true;
  }
  if (clearColor) {
    // The same colour as the haze in the mesh fragment shader, so that far objects fade into the
    // background; change both together.
    glClearColor(0.62f, 0.74f, 0.86f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  } else {
    // Keeps the colours of earlier screen passes but drops their depth, so each later view is
    // drawn over them without being hidden by their geometry.
    glClear(GL_DEPTH_BUFFER_BIT);
  }
  ++stats_.passes;
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  // A mirrored projection flips every triangle's winding; culling flips with it.
  glFrontFace(pass.mirrored ? GL_CW : GL_CCW);
  glDisable(GL_BLEND);
  const glm::mat4 viewProj = pass.projection * pass.view;

  // Lights past kMaxLights are dropped, so the ones that matter most must stand first in the
  // frame's list.
  const int lightCount = static_cast<int>(std::min<std::size_t>(frame.lights.size(), kMaxLights));
  glm::vec4 lightPos[kMaxLights];
  glm::vec3 lightColor[kMaxLights];
  for (int l = 0; l < lightCount; ++l) {
    const PointLight& light = frame.lights[static_cast<std::size_t>(l)];
    // One over the squared range, as the shader expects: 0.0025 for range 20. The floor keeps a
    // range of 0 from dividing by zero.
    lightPos[l] = glm::vec4(light.position, 1.0f / std::max(light.range * light.range, 1e-4f));
    lightColor[l] = light.color;
  }
  // Uniform values belong to a program, so each variant has to be given them, even those no run of
  // this pass ends up using.
  for (const MeshProgram* m : {&plain_, &lit_, &textured_}) {
    glUseProgram(m->program);
    glUniformMatrix4fv(m->viewProj, 1, GL_FALSE, &viewProj[0][0]);
    glUniform3fv(m->sun, 1, &frame.sunDirection[0]);
    glUniform3fv(m->sunColor, 1, &frame.sunColor[0]);
    glUniform1f(m->ambient, frame.ambient);
    glUniform1i(m->lightCount, lightCount);
    // Without lights the two arrays hold nothing meaningful; they aren't sent, and a count of 0
    // keeps the shader's loop from reading old values.
    if (lightCount > 0) {
      glUniform4fv(m->lightPos, lightCount, &lightPos[0][0]);
      glUniform3fv(m->lightColor, lightCount, &lightColor[0][0]);
    }
  }
  // The samplers are never assigned a unit and so read unit 0, which must be the active one when
  // DrawInstances binds a picture.
  glActiveTexture(GL_TEXTURE0);
  // The offsets follow the upload order in Draw: boxes, translucent boxes, wheels, cylinders. With
  // 100 boxes, 10 translucent and 16 wheels, wheels start at 110 and cylinders at 126.
  DrawRuns(box_, frame.boxes, 0, pass.target);
  DrawRuns(wheel_, frame.wheels, frame.boxes.size() + frame.translucent.size(), pass.target);
  DrawRuns(cylinder_, frame.cylinders, frame.boxes.size() + frame.translucent.size() + frame.wheels.size(), pass.target);

  if (!frame.ribbons.empty()) {
    glUseProgram(ribbonProgram_);
    glUniformMatrix4fv(ribbonViewProj_, 1, GL_FALSE, &viewProj[0][0]);
    // Ribbons are flat strips, drawn whichever way their triangles wind.
    glDisable(GL_CULL_FACE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pulls the ribbons slightly towards the viewer, so that one lying exactly on a surface wins
    // the depth test instead of flickering with it.
    glPolygonOffset(-1, -1);
    glBindVertexArray(ribbonVao_);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(frame.ribbons.size()));
    glDisable(GL_POLYGON_OFFSET_FILL);
    ++stats_.drawCalls;
  }

  if (!frame.translucent.empty()) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Translucent boxes are tested against the opaque depth but write none, so they don't hide one
    // another. They blend in list order; nothing here sorts them.
    glDepthMask(GL_FALSE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // A stronger pull than the ribbons get, so a translucent box lying on a ribbon still shows.
    glPolygonOffset(-2, -2);
    DrawRuns(box_, frame.translucent, frame.boxes.size(), pass.target);
    glDisable(GL_POLYGON_OFFSET_FILL);
    // Clearing depth obeys this mask: left off, the next pass's depth clear would do nothing.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
  }
  glFrontFace(GL_CCW);
}

// Draws the 2D layer over the finished picture, batch by batch in list order, so later batches
// cover earlier ones. It expects EnsureTargets and EnsurePictures to have run for this same frame.
// An empty layer returns before any state is touched.
void GlRenderer::DrawUi(const FrameBuilder& frame, int width, int height) {
  if (frame.ui.empty()) return;
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(uiSolidProgram_);
  glUniform2f(uiSolidScreen_, static_cast<float>(width), static_cast<float>(height));
  glUseProgram(uiProgram_);
  glUniform2f(uiScreen_, static_cast<float>(width), static_cast<float>(height));
  glBindVertexArray(uiVao_);
  // The vertex array doesn't hold the array buffer binding, so the upload below needs this one.
  glBindBuffer(GL_ARRAY_BUFFER, uiVbo_);
  const std::size_t bytes = frame.ui.size() * sizeof(UiVertex);
  // Storage is replaced only when too small, and then at twice the need: 6000 bytes on a capacity
  // of 5000 allocate 12000, so slow growth doesn't reallocate every frame.
  if (bytes > uiCapacity_) {
    uiCapacity_ = bytes * 2;
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(uiCapacity_), nullptr, GL_STREAM_DRAW);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), frame.ui.data());
  glActiveTexture(GL_TEXTURE0);
  for (const UiBatch& b : frame.uiBatches) {
    if (b.texture == kSolid) {
      glUseProgram(uiSolidProgram_);
      glDrawArrays(GL_TRIANGLES, static_cast<GLint>(b.first), static_cast<GLsizei>(b.count));
      ++stats_.drawCalls;
      continue;
    }
    glUseProgram(uiProgram_);
    // Numbers from kPictureBase up index frame.pictures: kPictureBase + 2 is the third picture.
    // Both lookups use at(), so a bad index throws instead of reading out of bounds.
    if (b.texture >= kPictureBase) {
      const std::size_t i = static_cast<std::size_t>(b.texture - kPictureBase);
      glUniform1i(uiAtlas_, 0);
      glBindTexture(GL_TEXTURE_2D, pictures_.at(frame.pictures.at(i).get()).texture);
      glDrawArrays(GL_TRIANGLES, static_cast<GLint>(b.first), static_cast<GLsizei>(b.count));
      ++stats_.drawCalls;
      continue;
    }
    // What is left is a render target's number or text. A negative number, or one with no target
    // behind it, uses the font atlas.
    const bool atlas = b.texture < 0 || static_cast<std::size_t>(b.texture) >= targets_.size();
    glUniform1i(uiAtlas_, atlas ? 1 : 0);
    glBindTexture(GL_TEXTURE_2D, atlas ? atlas_ : targets_[static_cast<std::size_t>(b.texture)].color);
    glDrawArrays(GL_TRIANGLES, static_cast<GLint>(b.first), static_cast<GLsizei>(b.count));
    ++stats_.drawCalls;
  }
  glDisable(GL_BLEND);
}

// The cache is keyed by the picture's address. Pixels changed behind the same address are
// therefore not uploaded again, and a picture missing for a single frame is uploaded anew when it
// returns.
void GlRenderer::EnsurePictures(const FrameBuilder& frame) {
  // Uploaded once when first drawn; dropped once a frame no longer shows them.
  for (auto it = pictures_.begin(); it != pictures_.end();) {
    const bool shown = std::any_of(frame.pictures.begin(), frame.pictures.end(),
                                   [&](const auto& p) { return p.get() == it->first; });
    if (shown) {
      ++it;
      continue;
    }
    glDeleteTextures(1, &it->second.texture);
    // erase hands back the next entry; stepping on from the erased one would be invalid.
    it = pictures_.erase(it);
  }
  for (const auto& p : frame.pictures) {
    if (pictures_.count(p.get())) continue;
    Picture& pic = pictures_[p.get()];
    pic.source = p;
    glGenTextures(1, &pic.texture);
    glBindTexture(GL_TEXTURE_2D, pic.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, p->width(), p->height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, p->pixels().data());
  }
}

// Draws one frame into the window's framebuffer at the given size in pixels. Statistics start
// again from zero, so after the call they describe this frame alone. Textures and geometry must be
// in place before the first pass, as every pass draws from the same uploads.
void GlRenderer::Draw(const FrameBuilder& frame, int width, int height) {
  stats_ = {};
  EnsureTargets(frame);
  EnsurePictures(frame);
  // One upload of every instance for all the views.
  const std::size_t count = frame.boxes.size() + frame.translucent.size() + frame.wheels.size() + frame.cylinders.size();
  glBindBuffer(GL_ARRAY_BUFFER, instanceVbo_);
  // Grows to twice the need, so most frames only overwrite the existing storage.
  if (count * sizeof(Instance) > instanceCapacity_) {
    instanceCapacity_ = count * sizeof(Instance) * 2;
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(instanceCapacity_), nullptr, GL_STREAM_DRAW);
  }
  GLintptr at = 0;
  // This order fixes the offsets used in DrawPass; a list added or moved here must be moved there
  // as well.
  for (const std::vector<Instance>* list : {&frame.boxes, &frame.translucent, &frame.wheels, &frame.cylinders}) {
    const auto bytes = static_cast<GLsizeiptr>(list->size() * sizeof(Instance));
    if (bytes) glBufferSubData(GL_ARRAY_BUFFER, at, bytes, list->data());
    at += bytes;
  }
  glBindBuffer(GL_ARRAY_BUFFER, ribbonVbo_);
  const std::size_t ribbonBytes = frame.ribbons.size() * sizeof(RibbonVertex);
  if (ribbonBytes > ribbonCapacity_) {
    ribbonCapacity_ = ribbonBytes * 2;
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(ribbonCapacity_), nullptr, GL_STREAM_DRAW);
  }
  if (ribbonBytes) glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(ribbonBytes), frame.ribbons.data());

  // Targets go first so that the screen views show this frame's pictures. A target pass that
  // samples another target sees its new picture only if that one comes earlier in the list, and
  // otherwise the previous frame's.
  for (const ViewPass& p : frame.passes)
    if (p.target >= 0) DrawPass(frame, p, true);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, width, height);
  // Screen passes clear only depth, so the colour is cleared once here; a frame without screen
  // passes shows this plain background under the 2D layer.
  glClearColor(0.62f, 0.74f, 0.86f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  for (const ViewPass& p : frame.passes)
    if (p.target < 0) DrawPass(frame, p, false);
  DrawUi(frame, width, height);
  glBindVertexArray(0);
}

// Returns the window's picture as RGBA, top row first. In a double-buffered window it must be
// called before the swap, which leaves the back buffer's content undefined.
void GlRenderer::ReadPixels(int width, int height, std::vector<std::uint8_t>& rgba) const {
  rgba.resize(static_cast<std::size_t>(width) * height * 4);
  std::vector<std::uint8_t> raw(rgba.size());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // GL delivers the bottom row first, so rows are copied in reverse: with height 3, output row 0
  // comes from raw row 2.
  for (int y = 0; y < height; ++y)
    std::copy_n(raw.data() + static_cast<std::size_t>(height - 1 - y) * row, row, rgba.data() + static_cast<std::size_t>(y) * row);
}

// Copies the named target as RGBA, with the rows in GL's order, bottom first. `rgba` stays empty
// when the name is unknown or no pass has drawn into that target yet, while `size` is set in
// either case; callers should test `rgba`.
void GlRenderer::ReadTarget(const std::string& name, const FrameBuilder& frame, std::vector<std::uint8_t>& rgba,
                            glm::ivec2& size) const {
  rgba.clear();
  size = targetSize_;
  // Bounded by both lists, as the frame can name targets that no Draw has created yet.
  for (std::size_t i = 0; i < frame.targets.size() && i < targets_.size(); ++i) {
    if (frame.targets[i] != name || !targets_[i].drawn) continue;
    rgba.resize(static_cast<std::size_t>(size.x) * size.y * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, targets_[i].fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
}

}  // namespace engine::gfx
