#pragma once

namespace ui {

// Shows the hourglass cursor for its lifetime; the cursor comes back also when an
// exception leaves the scope.
class Hourglass {
public:
    Hourglass();
    ~Hourglass();
    Hourglass(const Hourglass&) = delete;
    Hourglass& operator=(const Hourglass&) = delete;
};

} // namespace ui
