// Reading the protocol document's descriptions (docs/protocol.md) of message layouts for the tests
// that hold them against the builders: the tables whose first column is "kind" (one message a row),
// and the items of a layout written as "label OFFSET (WIDTH ...)" or "OFFSET: label (...)".  Test
// threads only; plain functions.
#pragma once

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// A documented field: where the table puts it, and its width when the table says.
struct DocumentedField {
  std::string label;
  size_t offset = 0;
  std::optional<size_t> width;
  std::vector<unsigned> flags;  // the values a flags field lists: (1: "...", 2: "...")
};

struct DocumentedMessage {
  int kind = 0;
  std::string name;
  std::optional<size_t> length;  // when the table gives one number
  std::vector<DocumentedField> fields;
};

inline std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::stringstream in(row.substr(1));
  for (std::string cell; std::getline(in, cell, '|');) {
    const size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

// The items of a cell, split at the commas outside parentheses.
inline std::vector<std::string> Items(const std::string& cell) {
  std::vector<std::string> items(1);
  int depth = 0;
  for (size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (c == ',' && depth == 0 && i + 1 < cell.size() && cell[i + 1] == ' ') {
      items.emplace_back();
      ++i;
    } else {
      items.back() += c;
    }
  }
  return items;
}

// "12: largest width shown (352)" and "18: bytes that arrived (32 bits, low half first)": the
// offset first; a width only in bits; a flags field's values as 1: "...", 2: "...".
inline std::optional<DocumentedField> OffsetFirst(const std::string& item) {
  static const std::regex form(R"(^(\d+): ([^(]*?)(?: \((.*)\))?$)");
  static const std::regex bits(R"((\d+) bits\b)");
  static const std::regex flag(R"(^(\d+): ".*"$)");
  std::smatch m;
  if (!std::regex_match(item, m, form)) return std::nullopt;
  DocumentedField field{m[2].str(), std::stoul(m[1].str()), std::nullopt, {}};
  const std::string note = m[3].str();
  std::smatch w;
  if (std::regex_search(note, w, bits)) field.width = std::stoul(w[1].str()) / 8;
  for (const std::string& part : Items(note)) {
    if (std::regex_match(part, w, flag)) field.flags.push_back(static_cast<unsigned>(std::stoul(w[1].str())));
  }
  return field;
}

// "asker's number 12 (16 bytes)", "asker's value 28 (8, little-endian)", "count 21", "numbers from
// 38 (16 bytes each, at most 60)": the label, then the offset, then maybe the width in bytes.
inline std::optional<DocumentedField> OffsetAfter(const std::string& item) {
  static const std::regex form(R"(^([^(]*?) (\d+)(?: \((\d+)(?: bytes each| bytes| byte)?(?:[,)].*|$))?.*$)");
  if (item.starts_with("padding to ") || item == "padded") return std::nullopt;
  std::smatch m;
  if (!std::regex_match(item, m, form)) return std::nullopt;
  DocumentedField field{m[1].str(), std::stoul(m[2].str()), std::nullopt, {}};
  if (m[3].matched) field.width = std::stoul(m[3].str());
  return field;
}

// "16: the records (each: the line's number 0 (2 bytes), finished 2 (1 byte, ...), ...)": the
// first record's fields, at their offsets from the field's, labelled "the records: ...".
inline std::vector<DocumentedField> EachRecord(const std::string& item, const DocumentedField& records) {
  const size_t each = item.find("(each: ");
  if (each == std::string::npos || item.back() != ')') return {};
  std::vector<DocumentedField> fields;
  for (const std::string& part : Items(item.substr(each + 7, item.size() - each - 8))) {
    if (auto field = OffsetAfter(part)) {
      field->label = records.label + ": " + field->label;
      field->offset += records.offset;
      fields.push_back(*field);
    }
  }
  return fields;
}

// Every table of the document whose first column is "kind": its rows, "N Name", with the layout
// column ("fields ...", "layout ..." or "carries") and the length column.
inline std::vector<DocumentedMessage> ReadTables(const std::string& path) {
  std::ifstream in(path);
  std::vector<DocumentedMessage> messages;
  std::vector<std::string> header;
  static const std::regex kindAndName(R"(^(\d+) ([A-Za-z]+)$)");
  static const std::regex plainNumber(R"(^(\d+)$)");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("|")) {
      header.clear();
      continue;
    }
    std::vector<std::string> cells = Cells(line);
    if (header.empty()) {
      if (!cells.empty() && cells[0] == "kind") header = cells;
      continue;
    }
    std::smatch m;
    if (cells.empty() || !std::regex_match(cells[0], m, kindAndName)) continue;
    DocumentedMessage message{std::stoi(m[1].str()), m[2].str(), std::nullopt, {}};
    for (size_t c = 1; c < cells.size() && c < header.size(); ++c) {
      const std::string& column = header[c];
      std::smatch n;
      if (column == "length" && std::regex_match(cells[c], n, plainNumber)) message.length = std::stoul(n[1].str());
      const bool offsetFirst = column.starts_with("fields");
      if (!offsetFirst && !column.starts_with("layout") && column != "carries") continue;
      for (const std::string& item : Items(cells[c])) {
        const auto field = offsetFirst ? OffsetFirst(item) : OffsetAfter(item);
        if (!field) continue;
        const std::vector<DocumentedField> record = EachRecord(item, *field);
        if (record.empty()) {
          message.fields.push_back(*field);
        } else {
          message.fields.insert(message.fields.end(), record.begin(), record.end());
        }
      }
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace testing_support
