#include "Kestro.Core.Classes.CriticalSection.h"
