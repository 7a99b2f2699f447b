#include "stores/note.h"
#include "app/tool_router.h"
