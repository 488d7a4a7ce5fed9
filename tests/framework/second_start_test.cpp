/*
 * Checks the title and text of the notice shown when a second start gives up, with and without a
 * link.
 */
#include "framework/second_start.h"

#include <gtest/gtest.h>

namespace qv::fw {
namespace {

TEST(SecondStart, TheNoticeSaysTheRunningProgramDoesNotAnswerAndTheLinkOnlyWhenOneCame) {
  const GiveUpNotice plain = give_up_notice("Quorvane", false);
  EXPECT_EQ(plain.title, "Quorvane is not answering");
  EXPECT_EQ(plain.text, "Quorvane is already running but does not answer, so this start gave up.");

  // Built on the plain notice: same title, and the link's paragraph follows the unchanged text.
  const GiveUpNotice with_link = give_up_notice("Quorvane", true);
  EXPECT_EQ(with_link.title, plain.title);
  EXPECT_EQ(with_link.text,
            plain.text +
                "\n\nThe link it was opened with was not delivered: open it again once Quorvane "
                "answers, or once it has been ended.");
}

}  // namespace
}  // namespace qv::fw
