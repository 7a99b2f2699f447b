#include "tools/router.h"
#include "app/own.h"
