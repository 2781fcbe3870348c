/*
 * Keeps a single looping music object going across scene loads by looking for a live one before it
 * builds another.
 */
#include "menus/MenuMusic.h"

#include "engine/Engine.h"

namespace tg {

GameObject* FindOrCreateMenuMusic(AudioClip* clip) {
  Engine& engine = Engine::Current();
  // An object already marked for destruction may still be found by name, so it is passed over.
  for (GameObject* existing : engine.FindAll(kMenuMusicObject))
    if (!existing->DestroyRequested()) return existing;
  GameObject* music = engine.CreateGameObject(kMenuMusicObject);
  music->transform().SetPositionAndRotation({0, 0, 0}, Quaternion(1, 0, 0, 0));
  auto* source = music->AddComponent<AudioSource>();
  source->priority = 128;
  source->volume = 0.1f;
  source->clip = clip;
  source->loop = true;
  source->spatialBlend = 0;
  source->Play();
  engine.DontDestroyOnLoad(*music);
  return music;
}

}  // namespace tg
