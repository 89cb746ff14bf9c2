// yaml.v3, the YAML library of the Go proxy cores, on the texts the text-path
// benchmark reads (written by bench_config_samples): parse into a node tree,
// parse plus emit, and parse into plain values; the median µs per node.
package main

import (
	"fmt"
	"os"
	"sort"
	"time"

	"gopkg.in/yaml.v3"
)

func median(d []time.Duration) time.Duration {
	sort.Slice(d, func(i, j int) bool { return d[i] < d[j] })
	return d[len(d)/2]
}

func main() {
	reps := 15
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: yaml_v3_reference FOLDER")
		os.Exit(2)
	}
	for _, n := range []int{1000, 5000, 20000, 50000} {
		text, err := os.ReadFile(fmt.Sprintf("%s/sub%d.yaml", os.Args[1], n))
		if err != nil {
			panic(err)
		}
		var parse, both, generic []time.Duration
		for r := 0; r < reps; r++ {
			t0 := time.Now()
			var node yaml.Node
			if err := yaml.Unmarshal(text, &node); err != nil {
				panic(err)
			}
			t1 := time.Now()
			out, err := yaml.Marshal(&node)
			if err != nil {
				panic(err)
			}
			t2 := time.Now()
			_ = out
			var value interface{}
			if err := yaml.Unmarshal(text, &value); err != nil {
				panic(err)
			}
			t3 := time.Now()
			parse = append(parse, t1.Sub(t0))
			both = append(both, t2.Sub(t0))
			generic = append(generic, t3.Sub(t2))
		}
		per := func(d time.Duration) float64 { return float64(d.Nanoseconds()) / 1000 / float64(n) }
		fmt.Printf("nodes=%d parse_node_us=%.2f parse_emit_us=%.2f parse_generic_us=%.2f\n", n,
			per(median(parse)), per(median(both)), per(median(generic)))
	}
}
