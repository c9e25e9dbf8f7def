#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
