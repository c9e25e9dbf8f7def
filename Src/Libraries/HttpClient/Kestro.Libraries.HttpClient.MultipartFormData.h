// Multipart/form-data bodies built in memory, and the process-wide table that
// maps a file extension to a content type.
//
// Layout, with B the boundary and CRLF the bytes 13 10: every part begins
// with "--" B CRLF (the first) or CRLF "--" B CRLF (every later one: the CRLF
// before a delimiter belongs to the delimiter, never to the part's content);
// the body ends with CRLF "--" B "--" CRLF. Field and file names are written
// between double quotes with a double quote written as "%22"; names and
// content types holding CR, LF or NUL are refused, so that no caller's text
// can end a part header early.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.h"

namespace Kestro::HttpClient {

class IMultipartFormDataGenerator : public virtual Core::IInterface {
 public:
  KS_INTERFACE(IMultipartFormDataGenerator, "{9FB16CA8-0855-49DA-9DFC-BD67456D0A6E}")
  // "multipart/form-data; boundary=" and the boundary.
  virtual std::string GetMimeTypeHeader() = 0;
  virtual std::string GetBoundary() = 0;
  virtual void AddField(const std::string& fieldName, const std::string& value) = 0;
  // Raises EArgumentException "File not found: <path>" for a missing file.
  virtual void AddFile(const std::string& fieldName, const std::string& filePath, const std::string& contentType) = 0;
  // The whole stream from position 0 (it stays the caller's). An empty
  // content type is looked up by the file name's extension.
  virtual void AddStream(const std::string& fieldName, Core::TStream& stream, const std::string& contentType,
                         const std::string& fileName) = 0;
  // Closes the body and hands the stream over (positioned at 0); the
  // generator is spent afterwards.
  virtual std::unique_ptr<Core::TStream> GenerateStream() = 0;
};

using TMimeTypeTable = std::map<std::string, std::string>;

class TMultipartFormData : public Core::TInterfacedObject, public IMultipartFormDataGenerator {
 public:
  TMultipartFormData();

  std::string GetMimeTypeHeader() override { return "multipart/form-data; boundary=" + FBoundary; }
  std::string GetBoundary() override { return FBoundary; }
  void AddField(const std::string& fieldName, const std::string& value) override;
  void AddFile(const std::string& fieldName, const std::string& filePath, const std::string& contentType) override;
  void AddStream(const std::string& fieldName, Core::TStream& stream, const std::string& contentType,
                 const std::string& fileName) override;
  std::unique_ptr<Core::TStream> GenerateStream() override;

  // The content type for a file name's extension (from its last "."), letter
  // case ignored; "application/octet-stream" when unknown.
  static std::string GetContentTypeForFile(const std::string& fileName);
  // The process-wide table: the built-in list overlaid by the system's
  // "/etc/mime.types", built on first use.
  static const TMimeTypeTable& MimeTypes();
  // Builds a table: the built-in list, then the entries of a mime.types file
  // (lines "type ext1 ext2 ..."; "#" starts a comment); an empty or missing
  // file adds nothing.
  static TMimeTypeTable BuildMimeTypes(const std::string& mimeTypesFile);

 private:
  void WriteDelimiter();
  void WriteText(std::string_view text);

  std::unique_ptr<Core::TMemoryStream> FDataStream;
  std::string FBoundary;
  bool FHasParts = false;
};

class TMultipartFormDataFactory {
 public:
  TMultipartFormDataFactory() = delete;
  static Core::TRef<IMultipartFormDataGenerator> Create();
};

}  // namespace Kestro::HttpClient
