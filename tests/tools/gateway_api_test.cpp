// vantrel-gateway as its clients meet it: a real HTTP client against the gateway process in front
// of the simulated analyser. Every route, the refusals with their statuses, the token rules, and
// motions followed to their outcome (one stopped by the kill switch).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/tools/gateway_harness.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class GatewayApi : public SystemTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(analyser_.start_ready());
        gateway_ = std::make_unique<GatewayProcess>(analyser_.path("gateway.token"));
        http_ = gateway_->client();
        // The first poll has been published once the status answers.
        ASSERT_TRUE(eventually([&] {
            auto r = http_->Get("/api/v1/status");
            return r && r->status == 200;
        }));
    }

    // Follows an operation until it has ended; its last record.
    Json follow(const std::string& id) {
        Json op;
        eventually(
            [&] {
                op = json_of(http_->Get("/api/v1/operations/" + id));
                return op.is_object() && op.value("state", "") != "running";
            },
            60000);
        return op;
    }

    Json status() { return json_of(http_->Get("/api/v1/status")); }

    Analyser analyser_;
    std::unique_ptr<GatewayProcess> gateway_;
    std::unique_ptr<httplib::Client> http_;
};

// Reads the event stream on a thread of its own until stopped.
class EventReader {
  public:
    explicit EventReader(const GatewayProcess& gateway) : client_(gateway.client(false)) {
        thread_ = std::thread([this] {
            client_->Get("/api/v1/events", [this](const char* data, std::size_t size) {
                std::lock_guard lock(mutex_);
                text_.append(data, size);
                return !stop_;
            });
        });
    }
    ~EventReader() {
        stop_ = true;
        client_->stop();
        thread_.join();
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    std::unique_ptr<httplib::Client> client_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string text_;
    std::thread thread_;
};

TEST_F(GatewayApi, EveryReadRouteAnswers) {
    const Json s = status();
    EXPECT_EQ(s["state_name"], "READY");
    EXPECT_EQ(s["capacity"], 6);
    ASSERT_EQ(s["columns"].size(), 6u);
    EXPECT_EQ(s["sample_limit"], 500);

    auto page = http_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(has(page->body, "<svg id=\"ring\"")) << page->body.substr(0, 200);
    // Self-contained: nothing is loaded from elsewhere, and the script runs only by its hash.
    EXPECT_FALSE(has(page->body, "src=\"http")) << "external resource";
    EXPECT_TRUE(has(page->get_header_value("Content-Security-Policy"), "script-src 'sha256-"));

    auto metrics = http_->Get("/metrics");
    ASSERT_TRUE(metrics);
    for (const char* line : {"vantrel_up 1", "vantrel_state 1", "vantrel_sample_limit 500",
                             "vantrel_column_samples{column=\"1\",type=\"\"} 0",
                             "vantrel_moves_total{outcome=\"failed\"} 0",
                             "vantrel_move_duration_seconds_bucket{le=\"+Inf\"} 0",
                             "vantrel_gateway_call_duration_seconds_count ",
                             "vantrel_gateway_http_requests_total{route=\"/api/v1/status\","
                             "status=\"200\"}"})
        EXPECT_TRUE(has(metrics->body, line)) << line << "\n" << metrics->body;

    EXPECT_EQ(json_of(http_->Get("/api/v1/operations")), Json::array());
    EventReader events(*gateway_);
    ASSERT_TRUE(eventually([&] {
        return has(events.text(), "event: snapshot\ndata: {\"up\":true");
    })) << events.text();
}

TEST_F(GatewayApi, BadRequestsGetTheirStatusAsJsonAndNoDoorOpens) {
    const std::string token = "Bearer " + gateway_->token();
    struct Case {
        const char* method;
        std::string path;
        httplib::Headers headers;
        std::string body;
        int status;
        const char* says;
    };
    const httplib::Headers auth = {{"Authorization", token}};
    const std::vector<Case> cases = {
        {"GET", "/nothing/here", {}, "", 404, "no route"},
        {"GET", "/api/v1/operations/x1", {}, "", 404, "no route"},
        {"GET", "/api/v1/operations/999", {}, "", 404, "no operation 999"},
        {"DELETE", "/api/v1/status", auth, "", 405, "not allowed"},
        {"GET", "/api/v1/home", {}, "", 405, "allowed: POST"},
        // A browser's preflight: refused, and nothing says another origin may come.
        {"OPTIONS", "/api/v1/home", {{"Origin", "http://127.0.0.1"}}, "", 403, "another origin"},
        {"OPTIONS", "/api/v1/home", {}, "", 405, "not allowed"},
        {"POST", "/api/v1/home", {}, "", 401, "Authorization: Bearer"},
        {"POST",
         "/api/v1/home",
         {{"Authorization", "Bearer wrong-token-0123456789"}},
         "",
         401,
         "wrong"},
        {"POST", "/api/v1/home", {{"Authorization", token + "x"}}, "", 401, "wrong"},
        {"GET", "/api/v1/status", {{"Host", "attacker.example:80"}}, "", 403, "Host"},
        {"GET", "/api/v1/status", {{"Host", "localhost:1"}}, "", 403, "Host"},
        {"POST",
         "/api/v1/home",
         {{"Authorization", token}, {"Origin", "http://evil.example"}},
         "",
         403,
         "another origin"},
        {"POST", "/api/v1/column", auth, "{\"column\": 3", 400, "malformed JSON"},
        {"POST", "/api/v1/column", auth, "[3]", 400, "JSON object"},
        {"POST", "/api/v1/column", auth, "{\"column\": \"3\"}", 400, "integer"},
        {"POST", "/api/v1/column", auth, "{\"column\": 2.5}", 400, "integer"},
        {"POST", "/api/v1/column", auth, "{\"column\": 99999999999999999999}", 400, "integer"},
        {"POST", "/api/v1/column", auth, "{}", 400, "missing"},
        {"POST", "/api/v1/column", auth, "{\"colum\": 3}", 400, "unknown field"},
        {"POST", "/api/v1/column", auth, "{\"column\": 3}", 409, "not homed"},
        {"POST", "/api/v1/column", auth, "{\"column\": " + std::string(70000, ' ') + "3}", 413,
         "larger than"},
        {"PUT", "/api/v1/columns/7", auth, "{\"samples\": 1}", 404, "1..6"},
        {"PUT", "/api/v1/columns/2", auth, "{\"type\": \"a\\\"b\"}", 400, "double quote"},
        {"PUT", "/api/v1/columns/2", auth, "{\"type\": \"a\\u0001\"}", 400, "control"},
        {"PUT", "/api/v1/columns/2", auth, "{\"type\": \"" + std::string(250, 'x') + "\"}", 400,
         "at most 249"},
        {"PUT", "/api/v1/columns/2", auth, "{\"samples\": -1}", 400, "from 0"},
        {"PUT", "/api/v1/columns/2", auth, "{}", 400, "give"},
        {"PUT", "/api/v1/settings", auth, "{\"p1_pres_limit\": \"high\"}", 400, "finite number"},
        {"PUT", "/api/v1/settings", auth, "{\"auto_column_switch\": 1}", 400, "true or false"},
        {"POST", "/api/v1/samples/increment", auth, "", 409, "no column"},
        {"POST", "/api/v1/call/frobnicate", auth, "", 404, "no operation"},
        {"POST", "/api/v1/call/save_config", auth, "{\"args\": [\"/tmp/x\"]}", 403, "files"},
        {"POST", "/api/v1/call/set_column_type", auth, "{\"args\": [\"2\", \"x\"]}", 400,
         "must be an integer"},
        {"POST", "/api/v1/call/set_column_type", auth, "{\"args\": [2]}", 400, "takes 2 arguments"},
        {"POST", "/api/v1/call/set_pres_limits", auth, "{\"args\": 2}", 400, "must be an array"},
        {"POST", "/api/v1/call/get_state", auth,
         "{\"args\": [" + std::string(30000, '[') + std::string(30000, ']') + "]}", 400,
         "nested more than 8 deep"},
        {"POST", "/api/v1/call/get_ID", auth, "{\"interface\": \"Vantrel\"}", 400,
         "RotaryMC, LinearMC"},
    };
    auto anonymous = gateway_->client(false);  // each case carries its own headers
    for (const Case& c : cases) {
        httplib::Request req;
        req.method = c.method;
        req.path = c.path;
        req.headers = c.headers;
        req.body = c.body;
        if (!c.body.empty())
            req.set_header("Content-Type", "application/json");
        else if (std::string(c.method) != "GET")
            req.set_header("Content-Length", "0");
        auto r = anonymous->send(req);
        ASSERT_TRUE(r) << c.method << " " << c.path;
        const std::string what = std::string(c.method) + " " + c.path + " " + c.body.substr(0, 60);
        EXPECT_EQ(r->status, c.status) << what << "\n" << r->body;
        const Json body = json_of(r);
        ASSERT_TRUE(body.is_object()) << what << "\n" << r->body;
        EXPECT_EQ(body.value("status", 0), c.status) << what;
        EXPECT_TRUE(has(body.value("error", ""), c.says)) << what << "\n" << r->body;
        for (const auto& [name, value] : r->headers) {
            EXPECT_EQ(name.rfind("Access-Control", 0), std::string::npos) << what;
            EXPECT_NE(name, "Set-Cookie") << what;
        }
    }
    // The refusals changed nothing, and the gateway still serves.
    EXPECT_EQ(status()["columns"][1]["type"], "");
}

constexpr char kBinaryRequest[] = "GET /\0\xff\xfe HTTP/1.1\r\n\r\n";

TEST_F(GatewayApi, HostileBytesNeverStopTheGateway) {
    // Raw requests a careless or hostile client might send, each on a connection of its own.
    const std::vector<std::string> requests = {
        "\r\n\r\n",
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(20000, 'b') + "\r\n\r\n",
        "POST /api/v1/column HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n",
        "POST /api/v1/column HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
        "chunked\r\n\r\nzz\r\n",
        "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil\r\n\r\n",
        std::string(kBinaryRequest, sizeof kBinaryRequest - 1),
        "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",  // then hang up at once
    };
    for (const std::string& request : requests) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(gateway_->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_GT(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), 0);
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char answer[64] = {};
        ::recv(fd, answer, sizeof answer - 1, 0);
        ::close(fd);
        auto r = http_->Get("/api/v1/status");
        ASSERT_TRUE(r) << request.substr(0, 40);
        EXPECT_EQ(r->status, 200) << request.substr(0, 40);
    }
}

TEST_F(GatewayApi, WritesNeedTheTokenAndReadBackWhatTheyStored) {
    auto anonymous = gateway_->client(false);
    EXPECT_EQ(anonymous->Get("/api/v1/status")->status, 200);  // reading on loopback: no token
    EXPECT_EQ(anonymous->Put("/api/v1/columns/2", "{\"samples\": 5}", "application/json")->status,
              401);

    auto r = http_->Put("/api/v1/columns/2", "{\"type\": \"HILIC\", \"samples\": 42}",
                        "application/json");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json_of(r), Json({{"column", 2}, {"type", "HILIC"}, {"samples", 42}}));
    r = http_->Put("/api/v1/settings", "{\"p3_pres_limit\": 9.5, \"auto_column_switch\": true}",
                   "application/json");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json_of(r)["p1_pres_limit"], 2.5);  // the other limit is kept
    r = http_->Post("/api/v1/call/get_sample_count", "{\"args\": [2]}", "application/json");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json_of(r)["values"], Json::array({42}));
    r = http_->Post("/api/v1/call/get_inhibit_state", "", "application/json");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json_of(r)["interface"], "Sipper");

    ASSERT_TRUE(eventually([&] {
        const Json s = status();
        return s["columns"][1]["samples"] == 42 && s["p3_pres_limit"] == 9.5 &&
               s["auto_column_switch"] == true;
    }));
    EXPECT_TRUE(has(http_->Get("/metrics")->body,
                    "vantrel_column_samples{column=\"2\",type=\"HILIC\"} 42"));
}

TEST_F(GatewayApi, AMoveIsFollowedToItsOutcomeAndTheStreamSeesIt) {
    auto r = http_->Post("/api/v1/home", "", "application/json");
    ASSERT_EQ(r->status, 202) << r->body;
    Json op = follow(json_of(r)["id"]);
    EXPECT_EQ(op["state"], "reached") << op;
    EXPECT_EQ(op["column"], 1);

    EventReader events(*gateway_);
    ASSERT_TRUE(eventually([&] { return has(events.text(), "event: snapshot"); }));
    r = http_->Post("/api/v1/column", "{\"column\": 3}", "application/json");
    ASSERT_EQ(r->status, 202) << r->body;
    const std::string id = json_of(r)["id"];
    // While it runs, a second request is refused rather than silently dropped.
    r = http_->Post("/api/v1/column", "{\"column\": 4}", "application/json");
    EXPECT_EQ(r->status, 409) << r->body;
    op = follow(id);
    EXPECT_EQ(op["state"], "reached") << op;
    EXPECT_EQ(op["column"], 3);
    EXPECT_GT(op["elapsed_s"].get<double>(), 0.0);
    ASSERT_TRUE(eventually([&] {
        const std::string text = events.text();
        return has(text, "event: rotor") &&
               has(text, "event: column\ndata: {\"current_column\":3}") &&
               has(text, "\"state\":\"reached\"");
    })) << events.text();

    // Counting on the column at the working place.
    r = http_->Post("/api/v1/samples/increment", "", "application/json");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json_of(r), Json({{"column", 3}, {"samples", 1}}));
    const std::string metrics = http_->Get("/metrics")->body;
    EXPECT_TRUE(has(metrics, "vantrel_moves_total{outcome=\"reached\"} 2")) << metrics;
    EXPECT_TRUE(has(metrics, "vantrel_move_duration_seconds_count 2")) << metrics;
}

TEST_F(GatewayApi, TheKillSwitchFailsAMoveAndSaysSo) {
    ASSERT_EQ(follow(json_of(http_->Post("/api/v1/home", "", "application/json"))["id"])["state"],
              "reached");
    auto r = http_->Post("/api/v1/column", "{\"column\": 6}", "application/json");
    ASSERT_EQ(r->status, 202) << r->body;
    const std::string id = json_of(r)["id"];
    ASSERT_TRUE(eventually([&] { return status()["rotor_position"].get<int>() > 1100; }));
    r = http_->Post("/api/v1/call/emergency", "", "application/json");
    ASSERT_EQ(r->status, 200) << r->body;
    const Json op = follow(id);
    EXPECT_EQ(op["state"], "failed") << op;
    EXPECT_TRUE(has(op["reason"], "not at the requested column 6")) << op;
    EXPECT_TRUE(has(op["reason"], "kill switch is tripped")) << op;
    EXPECT_TRUE(has(http_->Get("/metrics")->body, "vantrel_moves_total{outcome=\"failed\"} 1"));
    EXPECT_EQ(http_->Post("/api/v1/call/reset_error_state", "", "application/json")->status, 200);
}

TEST_F(GatewayApi, ASelectorThatStopsAnsweringGives503WithTheCallResult) {
    analyser_.kill_selector();
    Json body;
    ASSERT_TRUE(eventually([&] {
        auto r = http_->Get("/api/v1/status");
        body = json_of(r);
        return r && r->status == 503;
    }));
    EXPECT_EQ(body["result"], 4) << body;  // no completion within the time-out
    EXPECT_TRUE(has(body["error"], "\"Vantrel\"")) << body;
    auto r = http_->Post("/api/v1/home", "", "application/json");
    EXPECT_EQ(r->status, 503) << r->body;
    EXPECT_EQ(json_of(r)["result"], 4) << r->body;
    EXPECT_TRUE(has(http_->Get("/metrics")->body, "vantrel_up 0"));
}

TEST_F(GatewayApi, OnAnOpenAddressEveryRequestButThePageNeedsTheToken) {
    GatewayProcess open(analyser_.path("gateway.token"), "0.0.0.0:0");
    auto anonymous = open.client(false);
    EXPECT_EQ(anonymous->Get("/")->status, 200);
    for (const char* path : {"/api/v1/status", "/metrics", "/api/v1/events"})
        EXPECT_EQ(anonymous->Get(path)->status, 401) << path;
    EXPECT_EQ(open.client(true)->Get("/metrics")->status, 200);
}

}  // namespace
