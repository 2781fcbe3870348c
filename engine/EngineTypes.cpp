#include "engine/EngineTypes.h"

#include "engine/Application.h"
#include "engine/Audio.h"
#include "engine/MainThreadQueue.h"
#include "engine/ProcessState.h"
#include "engine/TypeInfo.h"
#include "engine/navigation/NavigationTypes.h"
#include "engine/physics/PhysicsTypes.h"
#include "engine/render/Render.h"
#include "engine/render/RenderTypes.h"
#include "engine/ui/UiTypes.h"
#include "engine/vehicle/VehicleController.h"
#include "engine/vehicle/VehicleTypes.h"

namespace engine {

void RegisterEngineTypes() {
  RegisterUiTypes();
  RegisterPhysicsTypes();
  RegisterVehicleTypes();
  RegisterNavigationTypes();
  RegisterRenderTypes();
  Types::Add<AudioSource>();

  // Actions posted for the last engine never run in the next one.
  ProcessState::Register("engine.MainThreadQueue", [] { MainThreadQueue::Clear(); });
  ProcessState::Register("engine.VehicleController", [] {
    VehicleController::SetPlayer(nullptr);
    VehicleSettings::useSteeringWheel = true;
    VehicleSettings::useAccelerometer = false;
  });
  // A launch starts with the network as a desktop reports it; the driver may switch it off.
  ProcessState::Register("engine.Reachability", [] {
    Application::SetInternetReachability(NetworkReachability::ViaLocalArea);
  });
  // A launch starts with no quit request and the default quality level.
  ProcessState::Register("engine.Application", [] {
    Application::ResetQuitRequest();
    QualitySettings::SetQualityLevel(1);
  });
  ProcessState::Register("engine.Graphics", [] { Graphics::invertCulling = false; });
}

}  // namespace engine
