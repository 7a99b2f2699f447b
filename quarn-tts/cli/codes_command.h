#pragma once
// qtts-cli codes TALKER_FILE LANG SEED TEXT: the text prepared as synthesis
// prepares it, then the codec frames generation gives for it (its pieces
// one after another), one frame a line, its 16 codes separated by spaces. Failures print their text and
// exit 1.
#include <ostream>
#include <string>

namespace qtts {

int codesCommand(const std::string& talkerFile, const std::string& language, const std::string& seed,
                 const std::string& text, std::ostream& out, std::ostream& err);

}  // namespace qtts
