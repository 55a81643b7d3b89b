// The development platform end to end, in-process: a project imported from an uploaded design, and its BOM edited.
#include "server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/devserver_fixture.h"

namespace devserver {
namespace {

using namespace testsupport::platform;

TEST(DevserverServer, ImportsAnUploadedKicadProjectIntoItsBom) {
    Running r;
    Api api(r, r.token());
    auto files = upload(r, api, kicadProject(), "my-team");
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[2].Filename, "board.kicad_sch");

    auto created = api.post("/v1/projects", createBody("blinker", "my-team", files));
    ASSERT_EQ(created.status, 201) << created.body;
    auto c = api.decode<api::createProjectResponse>(created);
    EXPECT_EQ(c.StatusURL, fmt::format("/v1/projects/{}/status", c.ProjectID));

    auto status = api.decode<api::projectStatusResponse>(api.get(c.StatusURL));
    EXPECT_EQ(status.Status, "complete");
    EXPECT_EQ(status.Message, "imported 13 BOM line(s) with 19 placement(s) from board.kicad_sch, channel.kicad_sch");

    auto revs = api.decode<api::revisionsResponse>(api.get(fmt::format("/v1/projects/{}/revisions", c.ProjectID)));
    ASSERT_EQ(revs.Revisions->size(), 1u);
    EXPECT_EQ(revs.Revisions->at(0).ID, c.RevisionID);
    EXPECT_EQ(revs.Revisions->at(0).Number, 1);
    EXPECT_EQ(revs.Revisions->at(0).EdaTool, "KiCad");
    EXPECT_TRUE(revs.Revisions->at(0).ImportedAt.has_value());
    EXPECT_FALSE(revs.Revisions->at(0).EdaError.has_value());

    auto bom = api.decode<api::bomResponse>(api.get(fmt::format("/v1/projects/{}/bom", c.ProjectID)));
    ASSERT_EQ(bom.BomLines->size(), 13u);
    EXPECT_EQ(bom.Summary.Total, 13);
    EXPECT_EQ(bom.Summary.Resolved, 11);
    EXPECT_EQ(bom.Summary.Unresolved, 2);
    EXPECT_EQ(bom.Summary.Errored, 0);
    const auto* r1 = lineWithRef(bom, "R1");
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(*r1->ReferenceDesignators, (json::TextList{"R1", "R2"}));
    EXPECT_EQ(r1->Status, "resolved");
    EXPECT_EQ(r1->ResolvedPartMpn, "RC0603FR-0710KL");
    EXPECT_EQ(r1->ResolvedManufacturer, "Yageo");
    EXPECT_EQ(lineWithRef(bom, "U3")->ResolvedPartMpn, "LM358DR");
    // Both uses of the channel sheet, on one line.
    const auto* q = lineWithRef(bom, "Q201");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(*q->ReferenceDesignators, (json::TextList{"Q101", "Q201"}));
    EXPECT_EQ(q->ResolvedPartMpn, "2N7002LT1G");
    EXPECT_EQ(lineWithRef(bom, "TP101"), nullptr);
    const auto* d1 = lineWithRef(bom, "D1");
    EXPECT_EQ(d1->Status, "unresolved");
    EXPECT_FALSE(d1->ResolvedPartMpn.has_value());

    // Choosing a part for the LED, and marking placements.
    const Part* led = r.server->catalogue().byMpn("LTST-C191KRKT");
    ASSERT_NE(led, nullptr);
    auto set = api.put(fmt::format("/v1/bom/{}/part", d1->ID), fmt::format(R"({{"partId":{}}})", led->id));
    ASSERT_EQ(set.status, 200) << set.body;
    auto setPart = api.decode<api::setBomPartResponse>(set);
    EXPECT_EQ(setPart.PartID, led->id);
    EXPECT_EQ(setPart.MPN, "LTST-C191KRKT");
    EXPECT_EQ(setPart.Manufacturer, "Lite-On");
    auto dnp = api.put(fmt::format("/v1/bom/{}/placements/R2/dnp", r1->ID), R"({"dnp":true})");
    ASSERT_EQ(dnp.status, 200) << dnp.body;
    EXPECT_EQ(dnp.body, "{\"ref\":\"R2\",\"dnp\":true}\n");
    auto after = api.decode<api::bomResponse>(api.get(fmt::format("/v1/projects/{}/bom", c.ProjectID)));
    EXPECT_EQ(after.Summary.Resolved, 12);
    EXPECT_EQ(lineWithRef(after, "D1")->ResolvedPartMpn, "LTST-C191KRKT");

    auto unknownRef = api.put(fmt::format("/v1/bom/{}/placements/R1%2F2/dnp", r1->ID), R"({"dnp":true})");
    EXPECT_EQ(unknownRef.status, 404);
    EXPECT_NE(unknownRef.error().Error.find("\"R1/2\""), std::string::npos) << unknownRef.body;

    // A new revision from a CSV table replaces the BOM.
    auto csv = upload(r, api, {{"bom.csv", "Designator,Value,Footprint\n\"R1, R2\",4k7,R_0603\n"}});
    api::createRevisionRequest rev;
    rev.Files = csv;
    auto revReply = api.post(fmt::format("/v1/projects/{}/revisions", c.ProjectID), json::encode(rev));
    ASSERT_EQ(revReply.status, 201) << revReply.body;
    auto second = api.decode<api::createProjectResponse>(revReply);
    EXPECT_EQ(second.ProjectID, c.ProjectID);
    auto bom2 = api.decode<api::bomResponse>(api.get(fmt::format("/v1/projects/{}/bom", c.ProjectID)));
    ASSERT_EQ(bom2.BomLines->size(), 1u);
    EXPECT_EQ(bom2.BomLines->at(0).ResolvedPartMpn, "RC0603FR-074K7L");
    auto revs2 = api.decode<api::revisionsResponse>(api.get(fmt::format("/v1/projects/{}/revisions", c.ProjectID)));
    ASSERT_EQ(revs2.Revisions->size(), 2u);
    EXPECT_EQ(revs2.Revisions->at(1).Number, 2);
    EXPECT_EQ(revs2.Revisions->at(1).EdaTool, "CSV");
}

}  // namespace
}  // namespace devserver
