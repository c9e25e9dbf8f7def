#include "Kestro.Core.IoC.Register.h"
