#include "Core/Utils/Kestro.Core.Utils.CriticalSection.h"
