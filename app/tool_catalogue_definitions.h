#pragma once
// The thirteen tool definitions, one builder per tool, split by family so
// that each file stays readable. Only the catalogue calls these.
#include "base/json.h"

namespace vexa::catalogue {

// Property schemas: a typed argument with or without a text, the one array
// that states its item type, and the one argument whose text allows two types.
json prop(const char* type);
json prop(const char* type, const char* description);
json stringArrayProp(const char* description);
json untypedProp(const char* description);

json sessionDefinition();
json systemDefinition();
json windowDefinition();
json webDefinition();
json searchAvailableToolsDefinition();
json researchDefinition();
json recordingDefinition();
json ttsDefinition();
json quickCommandsDefinition();
json calendarDefinition();
json remindersDefinition();
json executeDefinition();
json codeDefinition();

}  // namespace vexa::catalogue
