// The class-level operations of one kind of script engine, as the layers
// below the scripting layer see them: the package-definition code asks the
// engine class of a language for the frames and comment token of generated
// scripts (through `IQXScriptEngineProvider::GetEngineClass`). The scripting
// layer implements one class per language.
#pragma once

#include <string>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

// The class-level operations of one kind of engine. One object per kind,
// living for the process.
class TQXScriptEngineClass {
 public:
  virtual ~TQXScriptEngineClass() = default;
  // The language served, in its display form ("VBScript").
  virtual std::string EngineLanguage() const = 0;
  virtual bool CanBeCached() const = 0;
  virtual std::string GetScriptFooter() const = 0;
  virtual std::string GetScriptFunctionFooter() const = 0;
  virtual std::string GetScriptHeader(const std::string& procName, const TRef<IQXActionScriptParams>& params,
                                      bool disguiseVarParams) const = 0;
  virtual std::string GetActionDefScriptProcHeader(const std::string& procName, const std::string& methodPrefix,
                                                   const TStringList& params) const = 0;
  virtual std::string GetActionDefScriptFunctionHeader(const std::string& procName,
                                                       const std::string& methodPrefix,
                                                       const TStringList& params) const = 0;
  virtual std::string GetCommentToken() const = 0;
  // The text a syntax check compiles for a script that a run frames with
  // `header` and `footer`, as a run of this language compiles it, and the
  // number of its lines before the script's own first line. By default the
  // script is checked inside its frame.
  virtual std::string FrameForCheck(const std::string& header, const std::string& script, const std::string& footer,
                                    int32_t& linesAbove) const {
    linesAbove = 1;
    return header + "\r\n" + script + "\r\n" + footer;
  }
  // The text a syntax check compiles for a condition (by default the
  // expression as it stands, on the first line).
  virtual std::string ConditionForCheck(const std::string& condition) const { return condition; }
  // A new engine of this kind.
  virtual TRef<IQXActionScriptEngine> Create() const = 0;
};

// The name part of each line ("A=1" gives "A", "B" gives "B"), joined with
// the separator.
inline std::string GenerateParameterString(const TStringList& params, const std::string& separator) {
  std::string result;
  for (int i = 0; i < params.Count(); ++i) {
    if (i) result += separator;
    std::string name = params.Names(i);
    result += name.empty() ? params[i] : name;
  }
  return result;
}

}  // namespace Kestro::Core
