/*
 * Feeds whole delivery documents to engine::load_delivery and checks which ones it refuses, with
 * what code and message, and which ones it loads. Two tables drive two parameterised tests: a
 * refusal row carries the expected code and message, an acceptance row only a document that must
 * load. Small helpers put the text together, one for members around and directly inside the graph,
 * one for edges between two fixed nodes. Some refusal rows break two rules at once, so they also
 * pin down which rule is checked first. Each row is loaded by itself, so no row depends on
 * another.
 */
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "support.hpp"

namespace {

using test::delivery;
using test::edge;
using test::when;

// A document with `top` as extra top-level members and the graph's own
// members given whole.
std::string document(std::string_view top, std::string_view graph) {
  // The parts are joined without separators, so a `top` that is not empty must end in its own
  // comma and `graph` must not. With `v1` and `graph_ok` the text starts
  // {"deliverySchemaVersion":1,"runtimeGraph":{"runtimeGraphSchemaVersion":1, and the two closing
  // braces end the graph and then the document. A missing comma would make a row fail as a syntax
  // error instead of by the rule it tests.
  return "{" + std::string(top) + R"("runtimeGraph":{)" + std::string(graph) + "}}";
}
// Ends in a comma because more top-level members, or "runtimeGraph" itself, follow it directly.
constexpr std::string_view v1 = R"("deliverySchemaVersion":1,)";
// A graph that loads, so a row using it can fail only by its top-level members. It has no trailing
// comma: a row that adds a graph member brings a leading one, as "nulls as absent" does.
constexpr std::string_view graph_ok =
    R"("runtimeGraphSchemaVersion":1,"initialNode":"a","nodes":[{"id":"a"}],"edges":[])";

// Nodes a and b both exist here, so an edge that names x or zz is the one with a missing node.
// `inputs` is the text of a JSON array, needed only where an edge refers to a declared input.
std::string with_edges(const std::vector<std::string>& edges, std::string_view inputs = "[]") {
  return delivery({"a", "b"}, edges, inputs);
}

// GoogleTest accepts only letters, digits and underscores in the name of a parameterised case, and
// the names must differ within a table. "playerContract 1.5" becomes playerContract_1_5, so a
// second row called "playerContract 1-5" would clash with it.
std::string test_name(std::string_view what) {
  std::string name;
  // std::isalnum is undefined for negative values other than EOF, which a plain char outside ASCII
  // can be, hence the cast to unsigned char.
  for (const char c : what)
    name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  return name;
}

// One document that must not load, with the error expected for it. The text goes to the loader as
// it stands, so a row can also hold broken JSON.
struct Refusal {
  // Becomes the case's name through test_name, so it must stay unique after punctuation and spaces
  // have turned into underscores.
  std::string what;
  std::string text;
  // The spelling that engine::code_name gives, not the enumerator; it also selects how `message`
  // is compared.
  std::string code;
  std::string message;  // for "unreadable": a part of the reader's message
};

// Adds nothing to the base; it ties the test body to the table of the same name, and GetParam()
// hands over one row at a time.
class Refusals : public testing::TestWithParam<Refusal> {};

// The rule named is the first that fails, even when later ones would fail too. Version 2 with a
// graph lacking initialNode gives unsupported_delivery, not unreadable. Nodes a, a with
// initialNode zz give the duplicate. Of two edges e1, the first with op "~" and the second going
// to zz, the first one's operator is reported, so an edge passes all its checks before the next is
// looked at.
TEST_P(Refusals, ReportTheFirstFailingRule) {
  const Refusal& r = GetParam();
  const auto loaded = engine::load_delivery(r.text);
  // The error is read from here on and exists only after a failed load, so this has to stop the
  // test rather than just record a failure.
  ASSERT_FALSE(loaded.has_value()) << r.what;
  EXPECT_EQ(engine::code_name(loaded.error().code), r.code)
      << r.what << ": " << loaded.error().message;
  // The reader's messages go on to give a position in the text, which would shift with any change
  // to the helpers, so here only a part of the message is compared.
  if (r.code == "unreadable") {
    EXPECT_NE(loaded.error().message.find(r.message), std::string::npos) << loaded.error().message;
    // The position itself is not checked, only that one is given.
    EXPECT_NE(loaded.error().message.find(" at line "), std::string::npos)
        << loaded.error().message;
  } else {
    // The other codes have fixed wording, with ids, operators and numbers filled in, so the whole
    // message must match.
    EXPECT_EQ(loaded.error().message, r.message) << r.what;
  }
}

// One input of each kind under the same declarations, so that only the kind decides: speedInput
// naming b or t is refused below, while n is accepted in the second table.
const std::string number_input = R"([{"name":"n","type":"number","default":1},)"
                                 R"({"name":"b","type":"boolean","default":false},)"
                                 R"({"name":"t","type":"trigger","default":false}])";

// Rows follow the order of the checks, from the text inwards to the edges. The playerContract rows
// fix how a number is written in the message: in plain decimals, so 1e21 comes out as a 1 with 21
// zeros and 2.5e-7 as 0.00000025, and -0 keeps its sign. In the edge rows a null still counts as
// given: "operator":null, "op":null and "value":null are each refused. The reader is strict even
// in fields that are otherwise ignored, as the doubled `urlMode` shows.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    testing::Values(
        // Unreadable text or graph: the reader's own messages.
        Refusal{"syntax", R"({"deliverySchemaVersion":1,)", "unreadable", ""},
        Refusal{"top level array", "[1]", "unreadable", "expected an object"},
        Refusal{
            "duplicate key in an ignored field",
            document(std::string(v1) + R"("deliveryAccess":{"urlMode":1,"urlMode":2},)", graph_ok),
            "unreadable", "duplicate field `urlMode`"},
        Refusal{"missing initialNode",
                document(v1, R"("runtimeGraphSchemaVersion":1,"nodes":[],"edges":[])"),
                "unreadable", "missing field `initialNode`"},
        Refusal{
            "missing edges",
            document(v1, R"("runtimeGraphSchemaVersion":1,"initialNode":"a","nodes":[{"id":"a"}])"),
            "unreadable", "missing field `edges`"},
        Refusal{"missing edge field",
                with_edges({R"({"id":"e","source":"a","target":"b","isLoop":false})"}),
                "unreadable", "missing field `duration`"},
        Refusal{"edge field of the wrong type",
                with_edges({edge("e", "a", "b", R"(,"speed":"fast")")}), "unreadable",
                "expected a number"},
        Refusal{"videos file of the wrong type",
                with_edges({edge("e", "a", "b", R"(,"videos":{"av1":3})", false)}), "unreadable",
                "expected a string"},
        Refusal{"variant size not in digits",
                with_edges({edge("e", "a", "b", R"(,"videos":{"variants":{"big":{"av1":"x"}}})",
                                 false)}),
                "unreadable", "invalid size `big`"},
        Refusal{"condition without input",
                with_edges({edge("e", "a", "b", when(R"({"op":"=="})"))}), "unreadable",
                "missing field `input`"},
        Refusal{"default as text",
                delivery({"a"}, {}, R"([{"name":"x","type":"number","default":"1"}])"),
                "unreadable", "expected a boolean or a number"},
        Refusal{"default null",
                delivery({"a"}, {}, R"([{"name":"x","type":"number","default":null}])"),
                "unreadable", "invalid type: null, expected a boolean or a number"},
        Refusal{"default missing", delivery({"a"}, {}, R"([{"name":"x","type":"number"}])"),
                "unreadable", "missing field `default`"},
        // deliverySchemaVersion must be the number 1.
        Refusal{"no deliverySchemaVersion", document("", graph_ok), "unsupported_delivery",
                "deliverySchemaVersion must be 1"},
        Refusal{"deliverySchemaVersion as text",
                document(R"("deliverySchemaVersion":"1",)", graph_ok), "unsupported_delivery",
                "deliverySchemaVersion must be 1"},
        Refusal{"deliverySchemaVersion 2 before an unreadable graph",
                document(R"("deliverySchemaVersion":2,)", R"("runtimeGraphSchemaVersion":1)"),
                "unsupported_delivery", "deliverySchemaVersion must be 1"},
        // playerContract, when a number, must be 1.
        Refusal{"playerContract 2", document(std::string(v1) + R"("playerContract":2,)", graph_ok),
                "unsupported_contract", "playerContract 2"},
        Refusal{"playerContract 1.5",
                document(std::string(v1) + R"("playerContract":1.5,)", graph_ok),
                "unsupported_contract", "playerContract 1.5"},
        Refusal{"playerContract without exponent",
                document(std::string(v1) + R"("playerContract":1e21,)", graph_ok),
                "unsupported_contract", "playerContract 1000000000000000000000"},
        Refusal{"playerContract small",
                document(std::string(v1) + R"("playerContract":2.5e-7,)", graph_ok),
                "unsupported_contract", "playerContract 0.00000025"},
        Refusal{"playerContract negative zero",
                document(std::string(v1) + R"("playerContract":-0,)", graph_ok),
                "unsupported_contract", "playerContract -0"},
        // requires may list only the known features.
        Refusal{"requires a number",
                document(std::string(v1) + R"("requires":["any-state",7,"x"],)", graph_ok),
                "missing_feature", "requires lists something that is not a name"},
        Refusal{"requires an unknown feature",
                document(std::string(v1) + R"("requires":["any-state","teleport"],)", graph_ok),
                "missing_feature", "teleport"},
        // runtimeGraphSchemaVersion must be the number 1.
        Refusal{"no runtimeGraph", R"({"deliverySchemaVersion":1})", "unsupported_graph",
                "runtimeGraphSchemaVersion must be 1"},
        Refusal{"runtimeGraph not an object", R"({"deliverySchemaVersion":1,"runtimeGraph":[1]})",
                "unsupported_graph", "runtimeGraphSchemaVersion must be 1"},
        Refusal{
            "graph version as text",
            document(v1,
                     R"("runtimeGraphSchemaVersion":"1","initialNode":"a","nodes":[],"edges":[])"),
            "unsupported_graph", "runtimeGraphSchemaVersion must be 1"},
        // Node ids are unique, and initialNode is one of them.
        Refusal{"duplicate node before a bad initialNode", delivery({"a", "a"}, {}, "[]", "zz"),
                "invalid_graph", "duplicate node a"},
        Refusal{"initialNode not a node", delivery({"a"}, {}, "[]", "zz"), "invalid_graph",
                "initialNode is not a node"},
        // Each edge's own rules, edge by edge.
        Refusal{"duplicate edge", with_edges({edge("e", "a", "b"), edge("e", "b", "a")}),
                "invalid_graph", "duplicate edge e"},
        Refusal{"missing target", with_edges({edge("e", "a", "x")}), "invalid_graph",
                "edge e names a missing node"},
        Refusal{"missing source", with_edges({edge("e", "x", "a")}), "invalid_graph",
                "edge e names a missing node"},
        Refusal{"any-state loop",
                with_edges({R"({"id":"e","source":"*","target":"a","isLoop":true,"duration":1})"}),
                "invalid_graph", "edge e isLoop disagrees"},
        Refusal{"self edge not a loop",
                with_edges({R"({"id":"e","source":"a","target":"a","isLoop":false,"duration":1})"}),
                "invalid_graph", "edge e isLoop disagrees"},
        Refusal{
            "negative duration",
            with_edges({R"({"id":"e","source":"a","target":"b","isLoop":false,"duration":-1})"}),
            "invalid_graph", "edge e numbers"},
        Refusal{"speed 0", with_edges({edge("e", "a", "b", R"(,"speed":0)")}), "invalid_graph",
                "edge e numbers"},
        Refusal{"negative speed", with_edges({edge("e", "a", "b", R"(,"speed":-2)")}),
                "invalid_graph", "edge e numbers"},
        Refusal{"speedInput naming a boolean",
                with_edges({edge("e", "a", "b", R"(,"speedInput":"b")")}, number_input),
                "invalid_graph", "edge e speedInput"},
        Refusal{"speedInput naming a trigger",
                with_edges({edge("e", "a", "b", R"(,"speedInput":"t")")}, number_input),
                "invalid_graph", "edge e speedInput"},
        Refusal{
            "operator key, even with op",
            with_edges({edge("e", "a", "b", when(R"({"input":"x","op":"==","operator":"=="})"))}),
            "unknown_condition_key", "edge e: operator, not op"},
        Refusal{"operator key null",
                with_edges({edge("e", "a", "b", when(R"({"input":"x","operator":null})"))}),
                "unknown_condition_key", "edge e: operator, not op"},
        Refusal{"op a number", with_edges({edge("e", "a", "b", when(R"({"input":"x","op":1})"))}),
                "unknown_operator", "edge e: op is not a string"},
        Refusal{"op null", with_edges({edge("e", "a", "b", when(R"({"input":"x","op":null})"))}),
                "unknown_operator", "edge e: op is not a string"},
        Refusal{"unknown op", with_edges({edge("e", "a", "b", when(R"({"input":"x","op":"=<"})"))}),
                "unknown_operator", "edge e: =<"},
        Refusal{"value text",
                with_edges({edge("e", "a", "b", when(R"({"input":"x","value":"yes"})"))}),
                "invalid_graph", "edge e: a condition value is not a boolean or a number"},
        Refusal{"value null",
                with_edges({edge("e", "a", "b", when(R"({"input":"x","value":null})"))}),
                "invalid_graph", "edge e: a condition value is not a boolean or a number"},
        Refusal{"value array in the second group",
                with_edges(
                    {edge("e", "a", "b",
                          R"(,"conditionGroups":[[{"input":"x"}],[{"input":"y","value":[1]}]])")}),
                "invalid_graph", "edge e: a condition value is not a boolean or a number"},
        Refusal{"each edge checked whole before the next",
                with_edges({edge("e1", "a", "b", when(R"({"input":"x","op":"~"})")),
                            edge("e1", "a", "zz")}),
                "unknown_operator", "edge e1: ~"},
        Refusal{"missing node before isLoop",
                with_edges({R"({"id":"e","source":"*","target":"zz","isLoop":true,"duration":1})"}),
                "invalid_graph", "edge e names a missing node"}),
    [](const testing::TestParamInfo<Refusal>& p) { return test_name(p.param.what); });

// One document that must load. Many rows sit just beside a refused one, so a check that grows too
// strict shows up here.
struct Acceptance {
  // Serves as the case's name in the same way, and is printed again when the load fails.
  std::string what;
  std::string text;
};

// A fixture of its own because the parameter type is part of the fixture, and these rows carry no
// expected error.
class Acceptances : public testing::TestWithParam<Acceptance> {};

// Only the success of the load is checked, not what was loaded.
TEST_P(Acceptances, Load) {
  const auto loaded = engine::load_delivery(GetParam().text);
  // The streamed parts of an EXPECT are evaluated only when it fails, so error() is never called
  // on a document that loaded.
  EXPECT_TRUE(loaded.has_value()) << GetParam().what << ": "
                                  << engine::code_name(loaded.error().code) << ": "
                                  << loaded.error().message;
}

// These rows mark where the refusals stop. A version of 1.0 is the number 1; a playerContract "2"
// is text, so the rule for numbers passes it by; "teleport" is refused inside a list but not as a
// plain string. Null is the same as absent for playerContract, requires and inputs, unlike an
// input's default. A duration of 0 loads where -1 does not. The key `operator` does no harm in
// `conditions` once the edge has conditionGroups, and a volume of "loud" passes where a speed of
// "fast" is unreadable.
INSTANTIATE_TEST_SUITE_P(
    Table, Acceptances,
    testing::Values(
        Acceptance{"version 1.0",
                   document(R"("deliverySchemaVersion":1.0,"playerContract":1.0,)", graph_ok)},
        Acceptance{"playerContract as text",
                   document(std::string(v1) + R"("playerContract":"2",)", graph_ok)},
        Acceptance{"requires as a plain string",
                   document(std::string(v1) + R"("requires":"teleport",)", graph_ok)},
        Acceptance{"both known features",
                   document(std::string(v1) + R"("requires":["condition-groups","any-state"],)",
                            graph_ok)},
        Acceptance{"nulls as absent",
                   document(std::string(v1) + R"("playerContract":null,"requires":null,)",
                            std::string(graph_ok) + R"(,"inputs":null)")},
        Acceptance{
            "duration 0, negative priority",
            with_edges(
                {R"({"id":"e","source":"a","target":"b","isLoop":false,"duration":0,"priority":-3})"})},
        Acceptance{
            "operator in ignored conditions",
            with_edges(
                {edge("e", "a", "b",
                      R"(,"conditionGroups":[[]],"conditions":[{"input":"x","operator":"=="}])")})},
        Acceptance{
            "player-only fields of any type",
            document(
                std::string(v1) + R"("deliveryAccess":7,)",
                std::string(R"("runtimeGraphSchemaVersion":1,"initialNode":"a","autoPlay":"no",)") +
                    R"("capabilities":[1],"nodes":[{"id":"a","transparentThumbnailUrl":5}],)" +
                    R"("edges":[{"id":"e","source":"a","target":"a","isLoop":true,"duration":1,)" +
                    R"("hasAudio":"x","movement":{},"sound":{"url":"s","volume":"loud"}}])")},
        Acceptance{"speedInput naming a number input",
                   with_edges({edge("e", "a", "b", R"(,"speedInput":"n")")}, number_input)},
        Acceptance{"unknown keys", with_edges({edge("e", "a", "b", R"(,"colour":"red")")})}),
    [](const testing::TestParamInfo<Acceptance>& p) { return test_name(p.param.what); });

}  // namespace
