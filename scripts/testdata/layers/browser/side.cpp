#include "ax/secret_redactor.h"
