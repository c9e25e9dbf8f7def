/*
 * Looks up default script bodies in an XML document that is loaded once and then kept in memory.
 * The accessor at the end creates the shared provider on demand through LoadFrom and stores it
 * under a mutex; Release empties that slot, so a later call reads the file again. Each lookup
 * walks the loaded tree from language to action type to script name, and gives an empty string
 * when nothing matches.
 */
#include "Core/Actions/Kestro.Core.Actions.DefaultActionScripts.h"

#include <mutex>

#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "Platform/XML/Kestro.Platform.XML.h"

namespace Kestro::Core {

namespace {

using Platform::TXmlDocument;
using Platform::TXmlNode;
using Platform::TXmlNodeType;

// The first child element named `name` whose attribute `attribute` is
// exactly `value`, from `after` on (the first child when `after` is null).
TXmlNode FindChild(const TXmlNode& parent, const char* name, const char* attribute, const std::string& value) {
  for (TXmlNode n = parent.FirstChild(); n; n = n.NextSibling())
    if (n.NodeType() == TXmlNodeType::Element && n.NodeName() == name && n.GetAttribute(attribute) == value) return n;
  // An empty node tests as false, which is how GetDefaultScript recognises that there was no
  // match.
  return TXmlNode();
}

class TQXDefaultActionScriptProvider : public TInterfacedObject, public virtual IQXDefaultActionScriptProvider {
 public:
  explicit TQXDefaultActionScriptProvider(TXmlDocument document) : FDocument(std::move(document)) {}

  // Walks the document instead of building a query from the three values,
  // so any text (quotes included) is matched as it is.
  std::string GetDefaultScript(const std::string& language, const std::string& actionType,
                               const std::string& scriptName) override {
    TXmlNode root = FDocument.DocumentElement();
    if (!root || root.NodeName() != "defaultscripts") return {};
    for (TXmlNode scripts = root.FirstChild(); scripts; scripts = scripts.NextSibling()) {
      if (scripts.NodeType() != TXmlNodeType::Element || scripts.NodeName() != "scripts" ||
          scripts.GetAttribute("language") != language)
        continue;
      for (TXmlNode action = scripts.FirstChild(); action; action = action.NextSibling()) {
        if (action.NodeType() != TXmlNodeType::Element || action.NodeName() != "action" ||
            action.GetAttribute("type") != actionType)
          continue;
        TXmlNode script = FindChild(action, "script", "name", scriptName);
        // A matching action without this script does not end the search: a later action of the
        // same type, or a later block of the same language, may still hold it.
        if (!script) continue;
        for (TXmlNode body = script.FirstChild(); body; body = body.NextSibling())
          if (body.NodeType() == TXmlNodeType::CDataSection) return body.NodeValue();
        // The first matching script decides even without a CDATA section, so later duplicates are
        // not consulted.
        return {};
      }
    }
    return {};
  }

 private:
  TXmlDocument FDocument;
};

std::mutex gProviderLock;  // guards gProvider
TRef<IQXDefaultActionScriptProvider> gProvider;

}  // namespace

namespace Actions::DefaultActionScripts {

TRef<IQXDefaultActionScriptProvider> LoadFrom(const std::string& folder) {
  std::string file = folder;
  // Both "/opt/app" and "/opt/app/" give "/opt/app/DefaultActionScripts.xml"; an empty folder
  // stays empty, leaving a relative file name.
  if (!file.empty() && file.back() != '/') file += '/';
  file += "DefaultActionScripts.xml";
  TXmlDocument document = TXmlDocument::Create();
  if (!document.Load(file))
    throw Exception("Error loading DefaultActionScripts.xml : " + document.ParseError().Reason);
  return MakeInterface<IQXDefaultActionScriptProvider, TQXDefaultActionScriptProvider>(std::move(document));
}

void Release() {
  std::lock_guard guard(gProviderLock);
  gProvider = nullptr;
}

}  // namespace Actions::DefaultActionScripts

TRef<IQXDefaultActionScriptProvider> QXDefaultActionScriptProvider() {
  std::lock_guard guard(gProviderLock);
  // Loading under the lock keeps simultaneous first callers from each parsing the file. If
  // LoadFrom throws, the assignment never happens and the guard unlocks, so the slot stays null
  // for the next attempt.
  if (!gProvider) gProvider = Actions::DefaultActionScripts::LoadFrom(TPathUtils::GetAppPath());
  return gProvider;
}

}  // namespace Kestro::Core
