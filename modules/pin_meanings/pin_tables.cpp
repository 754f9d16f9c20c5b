// The lookup over every module's table (AllModules, in the generated
// all_tables.cpp).
#include <string>
#include <vector>

#include "modules/pin_meanings/pin_meaning.h"

namespace pinmeaning {

const ModuleMeaning* FindByUniqueId(const std::string& unique_id) {
    for (const ModuleMeaning* module : AllModules())
        if (unique_id == module->unique_id) return module;
    return nullptr;
}

const ModuleMeaning* FindByName(const std::string& name) {
    // Only the deliverable is matched without its ending; the display name is compared with the
    // name as given.
    std::string stem = name;
    for (const char* ending : {".so", ".dll"}) {
        const std::string e = ending;
        // The strict size test keeps a name that is only an ending from becoming empty. Endings go
        // in list order: "se_hall.dll.so" loses both, "se_hall.so.dll" only the last.
        if (stem.size() > e.size() && stem.compare(stem.size() - e.size(), e.size(), e) == 0)
            stem.resize(stem.size() - e.size());
    }
    for (const ModuleMeaning* module : AllModules())
        if (name == module->name || stem == module->deliverable) return module;
    return nullptr;
}

bool TakesAudio(const ModuleMeaning* module, int32_t index, const std::string& name, bool name_rule) {
    const PinMeaning* row = module ? module->PinAt(index) : nullptr;
    // A row whose name disagrees with the loaded module is not believed, even at the right index.
    if (!row || name != row->name) return name_rule;
    return row->role == Role::AudioIn;
}

}  // namespace pinmeaning
