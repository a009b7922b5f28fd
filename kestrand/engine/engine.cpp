#include "kestrand/engine/engine.h"

namespace kestrand {

class Engine::Lister {};

Engine::Engine(MainWindow& window, std::string program_folder, std::function<std::time_t()> now)
    : window_(window),
      program_folder_(std::move(program_folder)),
      now_(std::move(now)),
      log_(nullptr) {}
Engine::~Engine() = default;
void Engine::Form1Load() {}
void Engine::Command1Click() {}
void Engine::Command5Click() {}
void Engine::Command6Click() {}
void Engine::Form1Unload() { window_.EndProgram(); }

}  // namespace kestrand
