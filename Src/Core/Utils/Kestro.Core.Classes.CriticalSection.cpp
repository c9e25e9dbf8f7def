#include "Core/Utils/Kestro.Core.Classes.CriticalSection.h"
