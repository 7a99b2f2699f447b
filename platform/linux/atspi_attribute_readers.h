#pragma once
// The AX attributes as read from an accessible's AT-SPI facts: one reader
// per attribute, the same whichever source answers the facts.
#include <string>

#include "platform/accessibility.h"
#include "platform/linux/atspi_node.h"

namespace vexa::platform::atspi {

// attributeUnsupported for names without a reader.
AXError readAttribute(AtspiNode& node, const std::string& attribute, AXValue& value);

// The title a user sees on the control: its name, else the label that names
// it (a labelled-by relation, or for an unnamed field the label just before
// it among its siblings).
std::string titleOf(AtspiNode& node);

// Controls that labels name: their relations are read, other nodes' are not.
bool isLabelledControl(AtspiRole role);

bool isRangeRole(const std::string& axRole);
bool isTextRole(const std::string& axRole);

}  // namespace vexa::platform::atspi
