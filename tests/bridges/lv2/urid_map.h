// A URID map for the test hosts: each URI its own number, from 1, in the
// order first asked.
#pragma once

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

namespace lv2test {

class UridMap {
public:
    UridMap() : m_map{this, &UridMap::Map} {}
    LV2_URID_Map* map() { return &m_map; }
    LV2_URID Id(const char* uri) { return Map(this, uri); }

private:
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
        auto* self = static_cast<UridMap*>(handle);
        for (size_t i = 0; i < self->m_uris.size(); ++i)
            if (self->m_uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        self->m_uris.push_back(uri);
        return static_cast<LV2_URID>(self->m_uris.size());
    }
    std::vector<std::string> m_uris;
    LV2_URID_Map m_map;
};

}  // namespace lv2test
