#include "engine/tool_exports.h"

#include "core/log.h"
#include "core/stream.h"
#include "core/used_file_copy.h"
#include "import/collada_reader.h"

void PrepareToolExport(tamberSDK::LogFunction log, const char* data_path, _string& root) {
  if (log) engine_log = log;
  root = data_path ? data_path : "";
  if (!root.Empty() && root.text[root.length - 1] != '/') root.AppendChar('/');
  for (int i = 0; i < kIoRootsPerProtocol; ++i)
    if (root.Equals(GetIORoot("data://", i))) return;
  AddIORoot("data://", root.text);
}

// The tools work on the folder given, even when other data roots come first.
void converter(tamberSDK::LogFunction log, const char* data_path) {
  _string root;
  PrepareToolExport(log, data_path, root);
  _string path;
  path.Format("file://%sscene.dae", root.text);
  _stream stream(path.text, IO_READ);
  if (!stream.is_open) {
    engine_log("!error: %sscene.dae not found.\n", root.text);
    return;
  }
  _collada2::_reader* reader = new _collada2::_reader(&stream);
  engine_log(".info: start parsing %s.\n", stream.full_path.text);
  const bool parsed = reader->Parse();
  engine_log(".info: end parsing.\n");
  if (parsed) reader->WriteScene("export_bin/", root.text);
  delete reader;
}

void tamberSDK::CopyUsedFilesTo(const char* target, const char* format) { CopyUsedFiles(target, format); }
