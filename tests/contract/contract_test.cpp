// The TypeScript forms of declared records, and the staleness check of the committed contract.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "contract/contract.hpp"
#include "contract/enumeration_names.hpp"
#include "contract/typescript.hpp"
#include "models/enums.hpp"
#include "support/test_directory.hpp"

namespace tkm {

// Between them the fields use all four kinds of presence and cover plain, optional, nested,
// enumerated and free-form values, and children refers back to the record itself.
struct Sample {
  std::string id;
  std::optional<std::string> image;
  std::optional<std::int64_t> endedAt;
  // The second test leaves size out of its JSON and expects this 18 back, so the two numbers
  // change together.
  std::uint32_t size = 18;
  DeckType type = DeckType::cd;
  std::vector<std::optional<std::string>> labels;
  json::Value payload;
  std::optional<std::vector<Sample>> children;

  // The emitted interface is called plain Sample, so the word struct in front is dropped on the
  // way to TypeScript.
  static constexpr std::string_view json_name = "struct Sample";
  static constexpr auto json_fields() {
    // Presence shapes the output: optional gives a question mark and null, nullable keeps the key
    // but admits null, and defaulted reads as a plain field although the JSON may leave it out.
    return std::tuple{json::required("id", &Sample::id),
                      json::optional("image", &Sample::image),
                      json::nullable("endedAt", &Sample::endedAt),
                      json::defaulted<&Sample::size>("size"),
                      json::required("type", &Sample::type),
                      json::required("labels", &Sample::labels),
                      json::required("payload", &Sample::payload),
                      json::optional("children", &Sample::children)};
  }
};

namespace {

TEST(TypeScriptForms, RecordFieldsByPresenceAndTypeEachDeclaredOnce) {
  // One object gathers declarations over all the type calls. Sample is asked for twice and once
  // more through its own children, yet the expected text holds it once, with DeckType after it.
  contract::TypeScript ts;
  EXPECT_EQ(ts.type<std::vector<Sample>>(), "Sample[]");
  EXPECT_EQ(ts.type<std::optional<Sample>>(), "Sample | null");
  using Pairs = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(ts.type<Pairs>(), "[string, number][]");
  EXPECT_EQ(ts.declarations(),
            "export interface Sample {\n"
            "  id: string;\n"
            "  image?: string | null;\n"
            "  endedAt: number | null;\n"
            "  size: number;\n"
            "  type: DeckType;\n"
            "  labels: (string | null)[];\n"
            "  payload: unknown;\n"
            "  children?: Sample[] | null;\n"
            "}\n"
            "\n"
            "export type DeckType = 'vinyl' | 'cd' | 'controller' | 'software';\n"
            "export const deckTypeValues: readonly DeckType[] = ['vinyl', 'cd', 'controller', 'software'];\n");
}

TEST(TypeScriptForms, DefaultedFieldReadsAsTheMemberInitializer) {
  auto read = json::read<Sample>(std::string_view(R"({"id":"a","endedAt":null,"type":"vinyl","labels":[],"payload":0})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size, 18u);
}

class ContractFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::fresh_test_directory("tkm-contract"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ContractFile, WrittenFileChecksCurrentAndAnyChangeOrAbsenceIsStale) {
  const auto file = dir_ / "contract.ts";
  ASSERT_TRUE(contract::write_contract(file));
  EXPECT_EQ(testing_support::read_all(file), contract::contract_text());
  EXPECT_TRUE(contract::check_contract(file));

  // The unnamed stream closes at the end of this statement, so the added line is written before
  // the check reads the file.
  std::ofstream(file, std::ios::app) << "// edited by hand\n";
  const auto edited = contract::check_contract(file);
  ASSERT_FALSE(edited);
  EXPECT_NE(edited.error().find("is out of date"), std::string::npos) << edited.error();
  EXPECT_NE(edited.error().find(contract::regenerate_command), std::string::npos) << edited.error();

  // The directory exists but the file does not, and that too must fail with the command that
  // rebuilds it.
  const auto missing = contract::check_contract(dir_ / "absent.ts");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find(contract::regenerate_command), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tkm
