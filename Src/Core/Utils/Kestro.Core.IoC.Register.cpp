#include "Core/Utils/Kestro.Core.IoC.Register.h"
