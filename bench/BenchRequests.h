// The requests the log benchmarks save and load: finished requests of 10 KB each (a 1 KB request
// with a form body, a 9 KB response), in a list typed by IwiRequest.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "wi/Request.h"

namespace bench {

// The seed fixes the random row numbers, so one seed gives the same bodies on every run. The
// response body is cut to 9 KB − 160 bytes and the post body to 1 KB − 200, which leaves room for
// the status line and headers so each side comes near 9 KB and 1 KB.
inline vx::Ref<vx::IIntfList> MakeFormRequests(int64_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string body;
  while (body.size() < 9 * 1024 - 160) body += "<tr><td>item " + std::to_string(rng() % 1000000) + "</td></tr>\n";
  // The loop above overshoots by part of a row; this trims the body to exactly 9056 bytes.
  body.resize(9 * 1024 - 160);
  const std::string post(1024 - 200, 'x');
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  // The list is typed by IwiRequest's IID, so it holds requests only.
  auto list = vx::NewIntfList(wi::IwiRequest::IID);
  for (int64_t i = 0; i < n; ++i) {
    auto r = wi::NewRequest(true);
    // i % 50 gives 50 distinct page values across the list.
    const std::string path = "/items/" + std::to_string(i) + "?page=" + std::to_string(i % 50);
    const std::string head = "POST " + path + " HTTP/1.1\r\nHost: shop.example\r\nContent-Type: text/plain\r\n" +
                             "Content-Length: " + std::to_string(post.size()) + "\r\n\r\n";
    r->SetOR_Verb("POST");
    r->SetURL("http://shop.example" + path);
    r->SetOR_ObjectName(path);
    r->SetProcessName("browser[4711]");
    r->SetSR_Result(true);
    r->AppendSocketSend(head + post);
    r->AppendSocketRecv(response);
    r->SetSocket_SendSize(static_cast<uint32_t>(head.size() + post.size()));
    r->SetSocket_RecvSize(static_cast<uint32_t>(response.size()));
    {
      // The header text and the post data are set while the RequestUpdate is alive; the optional
      // length is set only after the block closes it.
      wi::RequestUpdate update(r.get());
      r->GetRequestHeaders()->SetTextStr(head);
      r->GetPostData()->WriteString(post);
    }
    r->SetSR_OptionalLength(static_cast<uint32_t>(post.size()));
    // The start tick is offset by i, and each request lasts 50 ticks.
    r->GetTimingInfos()->SetStartTick(static_cast<uint32_t>(1000 + i));
    r->GetTimingInfos()->SetRequestComplete(static_cast<uint32_t>(1050 + i));
    r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
    list->Add(r);
  }
  return list;
}

}  // namespace bench
