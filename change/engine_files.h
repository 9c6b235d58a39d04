// The engine pointed at a tool's file layer: from construction to
// destruction every engine call works on the layer the tool was given, and
// then the layer the engine had before is back.
#pragma once

#include "engine/db_host.h"
#include "platform/file_system.h"

namespace tools {

class EngineOnFiles {
public:
    explicit EngineOnFiles(platform::FileSystem& files) : previous_(&engine::db_file_system()) {
        engine::db_use_file_system(&files);
    }
    ~EngineOnFiles() { engine::db_use_file_system(previous_); }
    EngineOnFiles(const EngineOnFiles&) = delete;
    EngineOnFiles& operator=(const EngineOnFiles&) = delete;

private:
    platform::FileSystem* previous_;
};

}  // namespace tools
