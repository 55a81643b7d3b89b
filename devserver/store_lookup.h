// The look-ups the store's files share. Each is one template over the
// state: a const state gives const pointers, a writable one writable
// pointers, so a reading operation cannot be handed write access. Every one
// sees only the workspaces the user belongs to; the caller holds the lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>

#include "state.h"
#include "store.h"
#include "util/error.h"

namespace devserver::lookup {

// T, const when State is.
template <class State, class T>
using Like = std::conditional_t<std::is_const_v<State>, const T, T>;

inline bool isMember(const WorkspaceRecord& ws, int64_t user) {
    return std::find(ws.Members.begin(), ws.Members.end(), user) != ws.Members.end();
}

template <class State>
Like<State, WorkspaceRecord>* workspace(State& state, int64_t user, const std::string& slug) {
    for (auto& ws : state.Workspaces)
        if (ws.Slug == slug && isMember(ws, user)) return &ws;
    return nullptr;
}

template <class State>
struct ProjectRef {
    Like<State, WorkspaceRecord>* ws = nullptr;
    Like<State, ProjectRecord>* project = nullptr;
};

template <class State>
util::Result<ProjectRef<State>> project(State& state, int64_t user, int64_t id) {
    for (auto& ws : state.Workspaces) {
        if (!isMember(ws, user)) continue;
        for (auto& p : ws.Projects)
            if (p.ID == id) return ProjectRef<State>{&ws, &p};
    }
    return util::fail(notFound(fmt::format("project {} not found", id)));
}

template <class State>
struct LineRef {
    Like<State, ProjectRecord>* project = nullptr;
    Like<State, BomLineRecord>* line = nullptr;
};

// A line of a revision whose import has finished by nowMs.
template <class State>
util::Result<LineRef<State>> line(State& state, int64_t user, int64_t lineId, int64_t nowMs) {
    for (auto& ws : state.Workspaces) {
        if (!isMember(ws, user)) continue;
        for (auto& p : ws.Projects)
            for (auto& r : p.Revisions) {
                if (nowMs < r.ReadyAtMs) continue;
                for (auto& l : r.BomLines)
                    if (l.ID == lineId) return LineRef<State>{&p, &l};
            }
    }
    return util::fail(notFound(fmt::format("BOM line {} not found", lineId)));
}

template <class State>
struct OrderRef {
    Like<State, WorkspaceRecord>* ws = nullptr;
    Like<State, api::orderResponse>* order = nullptr;
};

template <class State>
util::Result<OrderRef<State>> order(State& state, int64_t user, int64_t id) {
    for (auto& ws : state.Workspaces) {
        if (!isMember(ws, user)) continue;
        for (auto& o : ws.Orders)
            if (o.ID == id) return OrderRef<State>{&ws, &o};
    }
    return util::fail(notFound(fmt::format("order {} not found", id)));
}

}  // namespace devserver::lookup
