#include "app/shell.h"

#include <utility>

namespace jov::app {

textCell::textCell(std::string text) : s_(std::make_shared<shared>()) { s_->text = std::move(text); }

bool textCell::empty() const {
  std::lock_guard l(s_->mu);
  return s_->text.empty();
}

std::string textCell::take() {
  std::lock_guard l(s_->mu);
  return std::exchange(s_->text, std::string());
}

bool operator==(const textCell& c, std::string_view text) {
  std::lock_guard l(c.s_->mu);
  return std::string_view(c.s_->text) == text;
}

}  // namespace jov::app
