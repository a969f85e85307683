#pragma once
// What the program's root hands a headless command: the database it uses unless --db names another
// (the command never reads the default itself) and the clock of every "now".

#include <memory>
#include <string>

#include "base/datetime.h"

namespace ergovant::cli {

struct CommandContext {
    std::string db_path;
    std::shared_ptr<Clock> clock;
};

}  // namespace ergovant::cli
