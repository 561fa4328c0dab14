// What a start from the menu sends the running window, and what the window
// refuses to take for a request.
#include "instance/WindowRequest.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowRequest, TravelsAsOneLineAndComesBackTheSame) {
  // The empty request must survive the trip too. The second one has quotes, a line break and
  // Cyrillic letters in its file names; the break has to be escaped, or the line would end early
  // and the count of '\n' below would be 2.
  const instance::WindowRequest requests[] = {
      {},
      {{QStringLiteral("/home/me/Телефоны.vcf"), QStringLiteral("/tmp/a \"b\"\n.csv")},
       QStringLiteral("gnome-shell-1-host-phonebook-0_TIME123"),
       QStringLiteral("token")},
  };
  for (const instance::WindowRequest& request : requests) {
    const QByteArray line = request.toLine();
    EXPECT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1) << line.toStdString();
    EXPECT_EQ(instance::WindowRequest::fromLine(line), request) << line.toStdString();
  }
}

TEST(WindowRequest, ALineThatIsNoRequestIsRefused) {
  // Besides text that is not a JSON object, this covers raise being false, files of the wrong type
  // or with a number inside, an object cut short, and bytes that are not UTF-8.
  for (const char* line : {"", "ok", "{}", "[1]", R"({"raise":false})", R"({"raise":true,"files":[1]})",
                           R"({"raise":true,"files":"/a"})", "{\"raise\":true", "\xff\xfe"})
    EXPECT_FALSE(instance::WindowRequest::fromLine(line).has_value()) << line;
  EXPECT_TRUE(instance::WindowRequest::fromLine(R"({"raise":true})").has_value());
}

}  // namespace
