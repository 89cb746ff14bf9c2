#pragma once
// The floating delay-test button of the proxy screens: a round button with
// the speed icon while idle, an extended disabled "Delay Test" while its
// group is under test.
class QPushButton;

namespace quorvex {

QPushButton* makeDelayTestButton();
void styleDelayTestButton(QPushButton* button, bool testing);

}  // namespace quorvex
