// order show: one order's details and shipping state. Only a failure to
// build the client comes with the usage text.
#include <fmt/format.h>

#include "api/order.h"
#include "cmd/helpers.h"
#include "cmd/order/order.h"
#include "util/text.h"
#include "util/display.h"

namespace cmd::order {

namespace {

struct ShowOptions {
    bool json = false;
};

util::Status runOrderShow(Invocation& in, const ShowOptions& opts) {
    auto c = TF_TRY(in.client());

    const std::string& arg = in.args.at(0);
    auto id = util::parseInt64(arg);
    if (!id) return util::fail(util::errorf("invalid order ID {}: must be a number", util::quote(arg)));

    api::orderResponse o;
    TF_TRY(c.Get("/platform/v1/orders/" + std::to_string(*id), o));

    if (opts.json) return writeJSON(in.env.out, o);

    std::string text;
    text += fmt::format("Order:    {}\n", o.ID);
    text += fmt::format("URN:      {}\n", util::displayText(o.URN));
    text += fmt::format("Name:     {}\n", util::displayText(o.Name));
    text += fmt::format("Status:   {}\n", util::displayText(o.Status));
    text += fmt::format("Quantity: {}\n", o.Quantity);
    text += fmt::format("Value:    ${:.2f}\n", o.Value);
    text += fmt::format("Payment:  {}\n", util::displayText(o.PaymentStatus));
    if (!o.PONumber.empty()) text += fmt::format("PO:       {}\n", util::displayText(o.PONumber));
    text += fmt::format("\nProject:  {} (ID: {}, rev {})\n", util::displayText(o.ProjectName), o.ProjectID, o.RevisionNumber);
    text += fmt::format("\nCreated:  {}\n", util::displayText(formatTime(o.CreatedAt)));
    // Shipping dates are shown as their calendar date, as the server wrote it.
    auto date = [](std::string_view t) { return util::displayText(datePart(t, DateText::FirstTenBytes)); };
    text += fmt::format("Quoted:   {}\n", date(o.QuotedShippingDate));
    if (o.EstimatedShippingDate) text += fmt::format("Est ship: {}\n", date(*o.EstimatedShippingDate));
    if (o.ShippedDate) text += fmt::format("Shipped:  {}\n", date(*o.ShippedDate));
    if (o.TrackingNumber) {
        text += fmt::format("Tracking: {}", util::displayText(*o.TrackingNumber));
        if (o.ShippingService) text += fmt::format(" ({})", util::displayText(*o.ShippingService));
        text += "\n";
    }
    in.env.out << text;
    return {};
}

}  // namespace

// The usage setting pairs with runOrderShow building its client before it looks at the id.
void addShow(cli::Command& group, Env& env) {
    declare<ShowOptions>(group, env,
                         {.use = "show <order-id>",
                          .shortHelp = "Show order details",
                          .examples = {"  trellisfab order show 26445", "  trellisfab order show 26445 --json"},
                          .args = 1,
                          .usage = Usage::UntilClientBuilt},
                         runOrderShow, [](cli::Command& c, ShowOptions& o) { c.addFlag(jsonFlag(&o.json)); });
}

}  // namespace cmd::order
