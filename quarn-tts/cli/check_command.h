#pragma once
// qtts-cli check MODEL_DIR: loads the model folder's talker and codec files
// as engine creation does and prints "ok", or the first failure's text with
// exit status 1.
#include <ostream>
#include <string>

namespace qtts {

int checkCommand(const std::string& modelDir, std::ostream& out, std::ostream& err);

}  // namespace qtts
