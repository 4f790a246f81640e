// The simulated desktop's trash: a real folder of the simulated home ("<home>/.Trash"), so the
// items that go there stay real files, with what a test needs to script: a refusal, and a world
// event right after an item went (something else acting between the trash and the next step).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace folvane::sim {

class SimTrash final : public Trash {
public:
    explicit SimTrash(std::string folder) : folder_(std::move(folder)) {}
    Result<std::optional<std::string>> moveToTrash(const std::string& path) override;
    bool putBack(const std::string& trashedPath, const std::string& originalPath) override;
    void erase(const std::string& trashedPath) override;

    const std::string& folder() const { return folder_; }
    // What is in the trash now (paths inside it).
    std::vector<std::string> items() const;

    std::optional<std::string> refusal;         // the next moves to the trash fail with this description
    bool hidesWhereItWent = false;              // answers no place for a trashed item
    Task afterTrash;                            // runs right after an item went to the trash
    std::vector<std::string> trashedOriginals;  // every path moved to the trash, in order

private:
    std::string folder_;
    int serial_ = 0;
};

}  // namespace folvane::sim
