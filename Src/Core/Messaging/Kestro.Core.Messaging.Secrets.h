// Secrets in posted records: a channel masks every record once, before any
// dispatcher sees it.
#pragma once

#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"

namespace Kestro::Core {

// Puts "*****" in place of every secret (Kestro.Core.Utils.Secrets.h) in the
// texts that `record` carries for people: messages, titles, names, a metric's
// text and a variable's new value. Records without such texts are left
// alone. Every record posted on a channel passes here, so no message of any
// kind carries a secret to a transcript, the run history or an export.
void MaskSecretTexts(TKSMessageHeader& record);

}  // namespace Kestro::Core
