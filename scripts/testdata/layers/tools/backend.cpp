#include "platform/linux/x11_windows.h"
