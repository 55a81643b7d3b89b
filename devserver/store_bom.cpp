// BOM lines: matching against the catalogue, the BOM of a project, a line's
// part and its placements' DNP marks.
#include "store.h"

#include "store_lookup.h"
#include "util/text.h"

namespace devserver {

// ---------------------------------------------------------------- BOM

void Store::resolveLine(BomLineRecord& line) const {
    if (line.PartID || line.PartMpn) {
        const Part* part = line.PartID ? catalogue_.byId(*line.PartID) : catalogue_.byMpn(*line.PartMpn);
        if (part) {
            line.PartID = part->id;
            line.PartMpn = part->mpn;
            if (!line.PartManufacturer) line.PartManufacturer = part->manufacturer;
            if (!line.PartDescription) line.PartDescription = part->description;
        }
        if (line.Status.empty()) line.Status = "resolved";
        return;
    }
    if (!line.Status.empty()) return;
    std::string value(util::trim(line.Value.value_or("")));
    if (value.empty() || value == "~") {
        line.Status = "error";
        return;
    }
    std::string firstRef = line.Placements.empty() ? std::string() : line.Placements.front().Ref;
    const Part* part = catalogue_.Match(value, line.Footprint.value_or(""), firstRef);
    if (!part) {
        line.Status = "unresolved";
        return;
    }
    line.Status = "resolved";
    line.PartID = part->id;
    line.PartMpn = part->mpn;
    line.PartManufacturer = part->manufacturer;
    line.PartDescription = part->description;
}

util::Result<api::bomResponse> Store::Bom(int64_t user, int64_t projectId) const {
    std::lock_guard lock(mu_);
    auto ref = TF_TRY(lookup::project(state_, user, projectId));
    api::bomResponse out;
    out.BomLines.emplace();
    const auto& revs = ref.project->Revisions;
    for (auto it = revs.rbegin(); it != revs.rend(); ++it) {
        if (!ready(*it) || (it->EdaError && !it->EdaError->empty())) continue;
        for (const auto& l : it->BomLines) {
            api::bomLineResponse line;
            line.ID = l.ID;
            line.Value = l.Value;
            line.Footprint = l.Footprint;
            line.Description = l.Description;
            line.ReferenceDesignators.emplace();
            for (const auto& pl : l.Placements)
                if (!line.ReferenceDesignators->push_back(pl.Ref)) return util::fail("a BOM line's references are too long");
            line.Status = l.Status;
            if (l.Status == "resolved") {
                line.ResolvedPartMpn = l.PartMpn;
                line.ResolvedPartDescription = l.PartDescription;
                line.ResolvedManufacturer = l.PartManufacturer;
            }
            out.Summary.Total++;
            if (l.Status == "resolved") out.Summary.Resolved++;
            else if (l.Status == "unresolved") out.Summary.Unresolved++;
            else if (l.Status == "error") out.Summary.Errored++;
            out.BomLines->push_back(std::move(line));
        }
        break;
    }
    return out;
}

util::Result<api::setBomPartResponse> Store::SetBomPart(int64_t user, int64_t lineId, int64_t partId) {
    std::lock_guard lock(mu_);
    auto ref = TF_TRY(lookup::line(state_, user, lineId, now()));
    const Part* part = catalogue_.byId(partId);
    if (!part) return util::fail(invalid(fmt::format("part {} does not exist", partId)));
    BomLineRecord& line = *ref.line;
    line.Status = "resolved";
    line.PartID = part->id;
    line.PartMpn = part->mpn;
    line.PartManufacturer = part->manufacturer;
    line.PartDescription = part->description;
    ref.project->UpdatedAt = formatTime(now());
    TF_TRY(save());
    return api::setBomPartResponse{part->id, part->mpn, part->manufacturer};
}

util::Result<api::setPlacementDnpResponse> Store::SetPlacementDnp(int64_t user, int64_t lineId, const std::string& ref, bool dnp) {
    std::lock_guard lock(mu_);
    auto lr = TF_TRY(lookup::line(state_, user, lineId, now()));
    for (auto& pl : lr.line->Placements) {
        if (pl.Ref != ref) continue;
        pl.DNP = dnp;
        lr.project->UpdatedAt = formatTime(now());
        TF_TRY(save());
        return api::setPlacementDnpResponse{pl.Ref, pl.DNP};
    }
    return util::fail(notFound(fmt::format("placement {:?} not found on BOM line {}", ref, lineId)));
}

}  // namespace devserver
