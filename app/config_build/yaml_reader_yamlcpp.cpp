/*
 * Parses one YAML document with yaml-cpp and turns it into a ConfigValue. The text is read through
 * an in-place stream buffer, and the parser pushes its events into an adapter that forwards them
 * to a TreeBuilder. That builder holds all the tree state and hands over the finished value at the
 * end. Errors from yaml-cpp leave as YamlError with one-based positions.
 */
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <istream>
#include <streambuf>

#include "config_build/yaml_reader.h"
#include "config_build/yaml_reader_backends.h"
#include "config_build/yaml_tree_builder.h"

namespace quorvex::yaml_detail {
namespace {

Mark markOf(const YAML::Mark& m) {
  return m.is_null() ? Mark{} : Mark{m.line + 1, m.column + 1};
}

std::string anchorName(YAML::anchor_t anchor) {
  // The builder looks anchors up by text, so the id's decimal form serves as the name; empty means
  // no anchor.
  return anchor == YAML::NullAnchor ? std::string() : std::to_string(anchor);
}

class Events final : public YAML::EventHandler {
 public:
  explicit Events(TreeBuilder& builder) : b_(builder) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  // yaml-cpp reports plain null texts and empty nodes this way.
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    b_.scalar(std::string(), ScalarKind::plain, anchorName(anchor), markOf(mark));
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    b_.alias(anchorName(anchor), markOf(mark));
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    // "?" is an untagged plain scalar, "!" an untagged quoted one.
    const ScalarKind kind = tag == "?"   ? ScalarKind::plain
                            : tag == "!" ? ScalarKind::text
                                         : kindOfTag(tag);
    b_.scalar(value, kind, anchorName(anchor), markOf(mark));
  }
  // Tags and styles of lists and maps are dropped; only scalar tags affect the result.
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    b_.startList(anchorName(anchor), markOf(mark));
  }
  void OnSequenceEnd() override { b_.endList(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    b_.startMap(anchorName(anchor), markOf(mark));
  }
  void OnMapEnd() override { b_.endMap(); }

 private:
  TreeBuilder& b_;
};

// Bounded input stream over the caller's text without copying it.
class ViewBuf : public std::streambuf {
 public:
  explicit ViewBuf(std::string_view s) {
    // setg wants a non-const pointer, but parsing only reads. The text must outlive this buffer.
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }
};

}  // namespace

ConfigValue parseWithYamlCpp(std::string_view text) {
  ViewBuf buf(text);
  std::istream in(&buf);
  TreeBuilder builder;
  Events events(builder);
  try {
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(events)) return nullptr;
    // The second call feeds any further document into the same builder, so the throw must come
    // before take().
    if (parser.HandleNextDocument(events))
      throw YamlError("expected a single document, found more");
  } catch (const YAML::Exception& e) {
    throw YamlError(e.msg, e.mark.is_null() ? 0 : e.mark.line + 1,
                    e.mark.is_null() ? 0 : e.mark.column + 1);
  }
  if (!builder.done()) return nullptr;
  return builder.take();
}

}  // namespace quorvex::yaml_detail
